# Dicts emptied, holed and filled again, and instances gathering
# attributes, on both sides of the size where a lookup index appears:
# lookups, order, popitem, equality and iteration guards stay right.
for n in (3, 8, 9, 40, 600):
    d = {i: i * i for i in range(n)}
    for i in range(0, n, 2):
        assert d.pop(i) == i * i
    assert list(d) == list(range(1, n, 2)), n
    assert all((i in d) == (i % 2 == 1) for i in range(n))
    for i in range(0, n, 2):
        d[i] = -i
    assert list(d)[-1] == (n - 1 if (n - 1) % 2 == 0 else n - 2), n
    popped = [d.popitem() for _ in range(len(d) // 2)]
    assert d == {k: v for k, v in d.items()}
    while d:
        d.popitem()
    d["x"] = 1
    print(n, len(popped), popped[:2], d)

s = {str(i): i for i in range(1000)}
for i in range(999):
    s.pop(str(i))
print(s, len(s), "998" in s, s.get("999"))
s.update((str(i), i) for i in range(20))
print(len(s), list(s)[:3], sum(s.values()))
try:
    for k in s:
        s.pop(k)
except RuntimeError as e:
    print("RuntimeError", e)


class Bag:
    pass


bags = [Bag() for _ in range(3)]
for j, b in enumerate(bags):
    for i in range(4 + 8 * j):
        setattr(b, "a" + str(i), i * j)
    b.a2 = "again"
for b in bags:
    print([getattr(b, "a" + str(i), None) for i in range(22)], hasattr(b, "a12"))
