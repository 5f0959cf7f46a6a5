# `xs[a:b:c]` of lists and tuples copied without a slice object: small-int
# (packed) and mixed lists, every bound form, negative and huge steps, a
# zero step, non-int bounds, copies that are changed afterwards, and
# slices of other kinds (str, bytes) that take the general path.


def copies(xs):
    out = []
    for a, b, c in [(None, None, None), (1, None, None), (None, -1, None), (-3, None, 2), (None, None, -1),
                    (5, 1, -2), (100, -100, -1), (0, 2**62, 2**62), (True, False, None), (2, 2, None)]:
        out.append(xs[a:b:c])
    cp = list(xs[:])
    cp.append("x")
    cp[0] = [cp[0]]
    out.append((cp, xs, type(xs[1:]).__name__))
    out.append(xs[::-1][1:][:2])
    try:
        xs[::0]
    except ValueError as e:
        out.append(str(e))
    try:
        xs[1.5:]
    except TypeError as e:
        out.append(str(e))
    return out


print(copies(list(range(8))))
print(copies([1, "a", None, 2.5, (1,), [2], -7, 0]))
print(copies(tuple(range(6))))
m = [[i * j for j in range(4)] for i in range(3)]
rows = [r[:] for r in m]
rows[1][2] = 99
print(m, rows, m[2][1:3], "text"[1:3], b"bytes"[::2])


print([(i, [i]) for i in range(5)][1:4], [[i] for i in range(6)][::-2][:2])
d = {"k": [1, 2, 3]}
print(d["k"][1:], "héllo"[1:4], "héllo"[::-2], (1, 2, 3)[-2:])
