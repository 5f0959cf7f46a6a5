# namedtuple instances and classes: fields, _make, _replace, _asdict,
# _fields and defaults, tuple methods, and sorting and comparing records.
from collections import namedtuple

Point = namedtuple("Point", "x y")
p = Point(1, 2)
q = p._replace(y=20)
print(p.x, p.y, q.y, p._fields, Point._fields, p._asdict(), q._asdict())
print(tuple(Point._make([7, 8])), tuple(p._make("ab")), p == (1, 2), p.index(2), p.count(1))
print(p.__getnewargs__(), tuple(p._replace()), p._replace() == p)
for bad in (lambda: p._replace(z=1), lambda: Point._make([1, 2, 3])):
    try:
        bad()
    except (TypeError, ValueError) as e:
        print(repr(e).partition("(")[0], e)
Person = namedtuple("Person", ["name", "age", "city"], defaults=["unknown"])
people = [Person("bob", 25, "sf"), Person("ann", 31), Person("cy", 31, "la")]
print(Person._field_defaults, tuple(people[1]), people[1].city)
people.sort(key=lambda r: (r.age, r.name))
print([r.name for r in people])
people.sort()
print([tuple(r) for r in people])
print(max(people, key=lambda r: r.age).name, Person._make(["di", 40, "x"])._asdict())
Pair = namedtuple("Pair", "first second")
pr = Pair("a", [2])
print(tuple(pr), pr[1], pr.count([2]), pr.index([2]))
