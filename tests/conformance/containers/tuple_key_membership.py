# `t in s` of small int tuples (coordinates, states) in sets, frozensets and
# dicts, against entries under the same hash that only the general compare
# can decide: float and bool items, namedtuples, longer tuples, ints past 64
# bits, and objects whose __eq__ and __hash__ are user code.
from collections import namedtuple

P = namedtuple("P", "x y")


class Same:
    calls = 0

    def __init__(self, v): self.v = v
    def __hash__(self): return hash(self.v)

    def __eq__(self, o):
        Same.calls += 1
        return self.v == o


big = 2**64 + 5
def keyed(xs): return {x: 0 for x in xs}


entries = [(1, 2), (1.0, 3), (True, 4), P(5, 6), (7, 8, 9, 10), (7, 8, 9, 10, 11), (-1, -2), (big, 1),
           (0,), (2**62, -2**62), Same((3, 3)), ((1, 2), 3)]
probes = [(1, 2), (2, 1), (1, 3), (1, 4), (5, 6), (7, 8, 9, 10), (7, 8, 9, 10, 11), (-1, -2), (big, 1),
          (5, 1), (0,), (0, 0), (2**62, -2**62), (3, 3), (1, 2, 3), ((1, 2), 3)]
for box in (set, frozenset, keyed):
    c = box(entries)
    print([(p in c, p not in c) for p in probes], Same.calls)

# Made in a loop, kept and tested again (the hash kept on the tuple), with
# entries removed and re-added between tests.
seen = {(0, 0): 0}
walls = {(x, y) for x in range(12) for y in range(12) if (x * 7 + y * 3) % 5 == 0}
order = []
for step in range(200):
    x, y = step % 12, (step * 5) % 12
    nxt = (x, y)
    if nxt not in walls and nxt not in seen:
        seen[nxt] = step
        order.append(nxt)
    elif nxt in seen and step % 3 == 0:
        seen.pop(nxt)
print(len(order), order[:8], sorted(seen)[:6], (3, 3) in walls, (0, 0) in seen)
