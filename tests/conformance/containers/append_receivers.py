# `x.append(v)` on lists (growing, holding themselves, temporaries) and on
# receivers that are not lists, which must take the general method call.
from collections import deque


class Bag:
    def __init__(self):
        self.items = []

    def append(self, v):
        self.items.append(v * 2)
        return "bag"


class Holder:
    pass


xs = []
for i in range(40):
    r = xs.append(i)
print(r, len(xs), xs[:3], xs[-1], sum(xs))
me = []
me.append(me)
me.append([me, 1])
print(len(me), me[0] is me, me[1][0] is me, me)

[].append("temporary")
grid = [[] for _ in range(3)]
for row in grid:
    row.append(len(row))
    grid[0].append(row is grid[0])
print(grid)
b = Bag()
print(b.append(5), b.items)
h = Holder()
h.append = lambda v: xs.append(v)
h.append("via attribute")
print(xs[-1], len(xs))
d = deque([1])
print(d.append(2), list(d))
calls = [
    lambda: xs.append(),
    lambda: xs.append(1, 2),
    lambda: "text".append(1),
    lambda: (5).append(1),
    lambda: (1,).append(2),
    lambda: {1: 2}.append(3),
]
for call in calls:
    try:
        call()
        print("no error")
    except (TypeError, AttributeError) as e:
        print(repr(e))
print(len(xs))
try:
    xs.append(undefined_name)
except NameError as e:
    print("NameError", e, len(xs))
