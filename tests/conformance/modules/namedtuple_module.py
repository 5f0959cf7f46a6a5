# collections.namedtuple: construction by position and keyword, defaults,
# field access, indexing, unpacking, _fields, _asdict, _replace, _make,
# equality with tuples, repr and sorting.
from collections import namedtuple

Point = namedtuple("Point", ["x", "y"])
p = Point(1, 2)
q = Point(y=5, x=3)
print(p, q, p.x, p[1], q[-1], len(p), list(p), tuple(q))
x, y = q
print(x, y, p == (1, 2), p == Point(1, 2), p < q, hash(p) == hash((1, 2)))
print(Point._fields, p._asdict(), p._replace(y=20), Point._make([7, 8]), Point.__name__)
Person = namedtuple("Person", "name age city", defaults=["unknown"])
people = [Person("ann", 31), Person("bob", 25, "sf"), Person("cy", 31, "la")]
print(people[0], Person._field_defaults)
print(sorted(people, key=lambda r: (r.age, r.name)))
print([pp.name for pp in people if pp.age > 30], max(people, key=lambda r: r.age).name)
Pair = namedtuple("Pair", "first, second")
print(Pair("a", "b"), Pair._fields, repr(Pair(1, [2])))
by_city = {pp.city: pp for pp in people}
print(by_city["sf"].name, Point(1, 2) in {Point(1, 2)}, p.count(1), p.index(2))
print(isinstance(p, tuple), p + (3,), p * 2, p[:1])
