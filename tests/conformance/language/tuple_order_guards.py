# Ordering of tuples (heap entries, sorted records): items of every kind
# after equal ints, ints at the edges of the compact in-tuple form, one
# object in both tuples, unorderable items, and a list changed by an
# item's __eq__ while it is sorted.
class E:
    def __init__(self, v, into=None):
        self.v = v
        self.into = into

    def __eq__(self, other):
        if self.into is not None:
            self.into.append((0, self))
        return self.v == other.v

    def __repr__(self):
        return f"E({self.v})"


same = E(1)
big = 2**60
cases = [((1, 2), (1, 3)), ((1, 2), (1, 2)), ((1, 2.5), (1, 2)), ((1, True), (1, 0)), ((1, "a"), (1, "b")),
         ((1, 2, 3), (1, 2)), ((big, 0), (big, 1)), ((-big, 1), (big - 1, 0)), ((big - 1, 0), (-big - 1, 0)),
         ((-1, 5), (-2, 9)), ((0,), (False,)), ((1, "x", 3), (1, "x", 2)), ((1, same, 3), (1, same, 2)), ((1, E(2), 3), (1, E(2), 4)),
         ((1, [2]), (1, [3])), ((2**64, 1), (2**64, 0)), ((1, None), (1, None)), ((1, None), (1, 2)),
         ((3, 1.0, 7), (3, 1, 6)), ((), ()), ((5, 6, 7, 8), (5, 6, 7, 8.5))]
for a, b in cases:
    row = []
    for op in (lambda p, q: p < q, lambda p, q: p <= q, lambda p, q: p > q, lambda p, q: p >= q):
        try:
            row.append(op(a, b))
        except TypeError as e:
            row.append("TypeError")
    print(a, b, row)

def push(h, item):
    h.append(item)
    i = len(h) - 1
    while i > 0 and h[i] < h[(i - 1) >> 1]:
        p = (i - 1) >> 1
        t = h[i]
        h[i] = h[p]
        h[p] = t
        i = p


h = []
for i in range(60):
    push(h, ((i * 7) % 11, -i if i % 2 else float(i), i))
print(h[:8], sorted(h)[:8] == sorted(h, key=lambda e: (e[0], e[1]))[:8])


items = []
items.extend((1, E(i % 3, items), i) for i in range(6))
try:
    items.sort()
except (ValueError, TypeError) as e:
    print("sort:", e)
print(len(items), sorted((1, E(5), i % 4) for i in range(8))[0][2])
