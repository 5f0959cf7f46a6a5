# Loops over tuples and lists stepped by the run loop's own step: items of
# every kind, unpacking targets, an iterator begun by iter() or kept past a
# break, namedtuples, tuples of tuples made and dropped in a loop, and an
# iterator that ends up inside the list it walks.
from collections import namedtuple

P = namedtuple("P", "x y")
mixed = (1, -2**70, 2.5, "s", None, True, [3], (4, 5), P(6, 7), b"b", "é")
print([x for x in mixed], [type(x).__name__ for x in mixed][:4])
total = 0
for x in range(2000):
    for nx, ny in ((x + 1, x), (x - 1, x), (x, x + 1), (x, -x)):
        total += nx * 3 + ny
    for q in (x, str(x), [x]):
        total += len(q) if not isinstance(q, int) else q
print(total)
it = iter(("a", "b", "c", "d"))
print(next(it), [c for c in it], list(it))
t = tuple(range(10))
it = iter(t)
for v in it:
    if v == 3:
        break
print([v for v in it], [a + b for a, b in (P(1, 2), P(3, 4))], [f for f in P(8, 9)])
rows = ([1], [2], [3])
for r in rows:
    r.append(len(r))
print(rows, [(a, b) for a, (b, c) in ((1, (2, 3)), (4, (5, 6)))])
keep = []
for i in range(500):
    pair = ((i, i), ("k" + str(i), [i]))
    for p in pair:
        if i % 250 == 0:
            keep.append(p)
print(keep)
lst = [1, 2]
it = iter(lst)
lst.append(it)
print(next(it), len(lst), sum(1 for _ in it))
