# namedtuple records of every width (none, one, two, three or four small
# values, four that hold references, many): the same answers from reads,
# _replace, _asdict, hashing, dict keys, equality with tuples, ordering,
# unpacking and repr. Also records that outlive their class and values made
# without a class.
import sys
from collections import namedtuple


def fields(n):
    return [f"f{i}" for i in range(n)]


rows = [(0, ()), (1, (7,)), (2, (1, 2)), (3, (1, -2, 3)), (4, (1, 2.5, True, None)),
        (4, ("a", [1], (2, 3), {"k": 1})), (3, (2**70, -(2**70), 0)), (5, (1, 2, 3, 4, 5)),
        (40, tuple(range(40)))]
for n, vals in rows:
    R = namedtuple(f"R{n}", fields(n))
    r = R(*vals)
    t = tuple(r)
    print(n, t == vals, r == vals, len(r), bool(r), r[-1] if n else None, r[1:3], list(r) == list(vals))
    print(repr(r)[:60], r._fields[:3], r._asdict() == dict(zip(fields(n), vals)))
    if n:
        last = f"f{n - 1}"
        s = r._replace(**{last: "new"})
        print(tuple(s)[-1], tuple(s)[:-1] == vals[:-1], tuple(r) == vals, getattr(s, last))
        print(getattr(r, "f0") is vals[0], r.index(vals[-1]) == vals.index(vals[-1]), r.count(vals[0]))
    print(R._make(vals) == r, r._replace() == r, r._replace() is not r, type(r._replace()).__name__)
    try:
        h = hash(r)
        d = {r: n, t: -1}
        print(h == hash(vals), len(d), d[R(*vals)], r in {t}, t in {r})
    except TypeError:
        print("unhashable")
print(namedtuple("W", "a b c d")(1, 2, 3, 4) < namedtuple("V", "a b c")(1, 2, 4))
Q = namedtuple("Q", "a b c")
qs = sorted([Q(3, 1, 2), Q(1, 2, 3), Q(1, 2, 2), Q(2, 0, 0)])
print(qs, [a + b * c for a, b, c in qs], max(qs), min(qs, key=lambda q: q.c))
x, *rest = Q("s", [1], None)
print(x, rest, Q(1, 2, 3) + (4,), Q(1, 2, 3) * 2, 2 in Q(1, 2, 3))

# Records kept after their class's name is gone, and classes made in a loop.
made = [namedtuple(f"M{i}", "a b c")(i, str(i), [i]) for i in range(30)]
print(made[7], made[29]._replace(a=0), type(made[3]).__name__, made[3]._fields, made[4].__doc__)
made = made[-2:]
P = namedtuple("P", "x y")
keep = P(1, P(2, []))
P = None
keep.y.y.append(keep)
print(keep.x, keep.y.x, type(keep).__name__, keep._replace(x=5).x, keep.y._asdict()["x"])
keep = None
print(len(made), made[-1])

# A record made without a class.
v = sys.version_info
print(v[0] == v.major, len(v), v >= (3, 0), v.releaselevel, tuple(v)[:1] == v[:1], type(v.minor).__name__)
print(hash(v) == hash(tuple(v)), {v: 1}[tuple(v)], v == tuple(v), isinstance(v, tuple))
