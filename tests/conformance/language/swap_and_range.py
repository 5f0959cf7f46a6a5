# `a, b = b, a` and friends without a tuple (every width, nested targets,
# widths that do not match), and `for i in range(...)`
# loops made without the range object: every sign of step, empty and
# 64-bit-edge ranges, non-int bounds and a `range` shadowed later.


def swaps():
    a, b, c = 1, "two", [3]
    a, b = b, a
    a, b, c = c, a, b
    (p, q), r = (a, b), c
    xs = [10, 20, 30]
    xs = xs[2], xs[0]
    try:
        a, b, c = 1, 2
    except ValueError as e:
        print(e)
    return a, b, c, p, q, r, xs


print(swaps())
a, b = 5, 6
a, b = b, a + b
print(a, b)


def ranges():
    out = []
    for args in [(5,), (2, 7), (10, 0, -3), (0, 10, 4), (3, 3), (5, 1), (-2,), (-1, -9, -2)]:
        if len(args) == 1:
            out.append([i for i in range(args[0])])
        elif len(args) == 2:
            out.append([i for i in range(args[0], args[1])])
        else:
            out.append([i for i in range(args[0], args[1], args[2])])
    for n in range(3):
        for m in range(n, 4, 2):
            out.append(n * 10 + m)
    big = 2**63 - 1
    for i in range(big - 2, big):
        out.append(i)
    for i in range(-big - 1, -big + 1):
        out.append(i)
    for i in range(-big - 1, big):
        out.append(i)
        if i > -big:
            break
    for lo, hi in [(-3, 2), (2, -3), (0, 0), (-big - 1, -big - 1)]:
        out.append([i for i in range(lo, hi)])
    for bad in [(1.5,), (1, 0), ("3",)]:
        try:
            for i in range(bad[0], 5, bad[-1]):
                pass
        except (TypeError, ValueError) as e:
            out.append(str(e))
    return out


print(ranges())
total = 0
for i in range(3):
    for j in range(i, 10, 3):
        total += i * j
print(total)


def range(n):
    return ["shadowed"] * n


print([x for x in range(2)])
