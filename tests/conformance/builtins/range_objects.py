# range objects: lengths, indexing, negative steps, containment, equality,
# slicing, iteration and reversed (ranges have no methods).

cases = [range(10), range(1, 11), range(0, 30, 5), range(10, 0, -1), range(10, 0, -3), range(0), range(-5, 5, 2), range(5, 5)]
for r in cases:
    print(repr(r), len(r), list(r)[:5], r[0] if len(r) else None, r[-1] if len(r) else None)
r = range(0, 100, 3)
print(33 in r, 34 in r, -3 in r, 99 in r, 100 in r, 1.0 in range(3), "a" in range(3))
print(list(r).index(27), list(r).count(27), list(r).count(28), list(r[10:15]), list(r[::-10]), repr(r[2:4]))
print(range(0, 3) == range(3), range(0, 10, 2) == range(0, 9, 2), range(1) == range(0), range(0) == range(5, 1))
print(list(reversed(range(1, 10, 4))), sum(range(1, 1001)), max(range(7)), min(range(3, 9)))
print(range(2 ** 40)[-1], len(range(0, 2 ** 40, 3)), range(10)[3:-3], bool(range(0)), bool(range(1)))
total = 0
for i in range(10, 0, -2):
    total = total * 10 + i
print(total)
print([i for i in range(-3, 3)], list(range(3, -3, -1)), tuple(range(2)))
