# Tuples of ints as dict and set keys and in ==: stored keys equal to an
# int tuple without being one (floats, bools, namedtuples, instances with
# __eq__), every size around the in-slot limits, big and negative items,
# and tuples of tuples made and dropped in a loop.
from collections import namedtuple

P = namedtuple("P", "x y")
calls = []


class K:
    def __init__(self, t):
        self.t = t

    def __hash__(self):
        return hash(self.t)

    def __eq__(self, other):
        calls.append(other)
        return other == self.t


d = {(1.0, 2): "float", P(3, 4): "named", (True, 5): "bool", K((6, 7)): "inst", (8, 9): "plain"}
for k in [(1, 2), (3, 4), (1, 5), (6, 7), (8, 9), (9, 8), (1, 2, 3), (1,), ()]:
    print(k, d.get(k), k in d, d.get(k, "-") == d.get(tuple(list(k)), "-"))
print(calls)
d[(1, 2)] = "again"
d[(8, 9)] = "again"
print(sorted(str(v) for v in d.values()), sorted(str(k) for k in d if not isinstance(k, K)))
d.pop((3, 4))
print(d.pop((8, 9)), d.pop((8, 9), None))
print(len(d), d.pop((1, 5)), (3, 4) in d, P(3, 4) in d)

big = 2**60
keys = [(i,) * n for n in range(1, 7) for i in (0, -1, 7, big - 1, big, -big, -big - 1, 2**63 - 1, 2**64)]
seen = {}
for k in keys:
    seen[k] = seen.get(k, 0) + 1
    seen[tuple(list(k))] = seen[k] + 1
print(len(seen), sum(seen.values()), all(seen[tuple(list(k))] == 2 for k in keys))
print([hash(k) == hash(tuple(list(k))) for k in keys[::5]], hash((1, 2)) == hash((True, 2.0)))
s = {k for k in keys}
print(len(s), all(tuple(list(k)) in s for k in keys), (1.0,) in {(1,)}, (big * 2.0,) in {(big * 2,)})

for a, b in [((1, 2), (1, 2)), ((1, 2), (1, 2, 3)), ((1, 2), (1.0, 2)), ((1, 2), [1, 2]), ((1, 2), P(1, 2)),
             ((-1, big), (-1, big)), ((2**64, 1), (2**64, 1)), ((1, 2), (1, 3)), ((0,), (False,))]:
    print(a == b, b == a, a != b, [a].count(b), a in [b])

total = 0
keep = []
for i in range(3000):
    pair = ((i, i + 1), (i + 2, [i]), "x" * (i % 3))
    for t in (pair, (pair[1], pair[0])):
        total += t[0][0] if isinstance(t[0][0], int) else 0
    if i % 1000 == 0:
        keep.append(pair[1])
print(total, keep)
d[(6, 7)] = "set"
rec = {"a": 1, "b": 2}
rec[(1, 2)] = 3
rec[(1, 2)] = 4
rec[(True, 2.0)] = 5
grid = {}
for i in range(300):
    grid[(i % 17, i // 17, -i)] = i
    grid[(i % 17, i // 17)] = grid.get((i % 17, i // 17), 0) + 1
print(len(calls), d[(6, 7)], rec, len(grid), grid[(3, 2)], grid[(16, 17, -305)] if (16, 17, -305) in grid else None)
