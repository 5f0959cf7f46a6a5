# Three- and four-item tuples of ints, None, bools, strs and references,
# read every way a program reads a tuple: the ints at the edges of what
# fits a 61-bit word, mixed with floats and big ints that do not, nested,
# as dict keys and set members, sorted, compared, unpacked and spread.
import json

edges = [2 ** 60 - 1, 2 ** 60, -(2 ** 60), -(2 ** 60) - 1, 2 ** 63 - 1, -(2 ** 63), 2 ** 64, 0, -1]
rows = []
for i, e in enumerate(edges):
    rows.append((e, i, -e))
    rows.append((i, "s" + str(i), None, e))
rows.append((1.5, 2, 3))
rows.append((True, False, None))
rows.append(("a", "b", "c", "d"))
rows.append(([1], {"k": 2}, (3, 4, 5)))
rows.append(((1, 2, 3), (4, 5, 6, 7), ()))
for r in rows:
    print(r, len(r), r[0], r[-1], r[1:], r[::-1], r[-2], bool(r))
    a, *b = r
    print(a, b)
for t in rows[:6]:
    x, y, z, *w = t
    print(x, y, z, w, list(t), tuple(t) == t, [v for v in t], list(reversed(t)))
print(sorted(rows[:6]), sorted(r for r in rows if isinstance(r[0], int) and len(r) == 3))
d = {}
for r in rows:
    try:
        d[r] = len(d)
    except TypeError:
        print("unhashable:", r[0])
print(len(d), d[(2 ** 60, 1, -(2 ** 60))], (0, "s7", None, 0) in d, hash((1, 2, 3)) == hash((1, 2, 3)))
print(set(rows[:8]) == set(rows[:8]), rows[0] == (2 ** 60 - 1, 0, -(2 ** 60 - 1)), rows[0] < rows[2], rows[1] != rows[3])
print((1, 2, 3) + (4, 5, 6, 7), (1, 2, 3) * 2, (None, 5, 6).count(5), ("x", "y", "z").index("z"), 5 in (4, 5, 6))
print(min((3, 1, 2)), max((3, 1, 2)), sum((2 ** 60 - 1, 1, 1)), any((0, 0, 1)), all((1, True, "x")))
print(",".join(("a", "bb", "ccc")), json.dumps((1, None, True, "q")), repr((1, "x", None)), str((2 ** 61, 2, 3)))
print(divmod(*(17, 5)), "-".join(map(str, (1, "b", None))), dict(zip((1, 2, 3), ("a", "b", "c"))))
it = iter((7, 8, 9))
print(next(it), list(it), sorted((3, 1, 2), reverse=True), list(enumerate((5, 6, 7)))[0])
s = "héllo"
t = (s, s[1:], s * 2)
print(t, [len(x) for x in t], t[2] == s + s)
big = [(i, i * 2, i * 3) for i in range(2000)]
print(sum(a + b + c for a, b, c in big), big[1999], sorted(big, key=lambda r: -r[0])[0])
