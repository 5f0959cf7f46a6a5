# round() of floats to n digits is correctly rounded (half to even on the
# exact binary value), round() without digits gives exact integers, and
# integer rounding to tens, hundreds, ... ties to even.

seed = 12345
values = []
for i in range(60):
    seed = (seed * 1103515245 + 12345) % 2147483648
    values.append((seed % 2000001 - 1000000) / 1000.0)
    values.append(seed / 7.0 - 1.5e8)
values += [2.675, 0.125, 0.375, 2.5, -2.5, 0.5, 1.005, 8.345, 1e-7, 123456.5, 0.049999999999999996]
out = []
for v in values:
    out.append((round(v), round(v, 0), round(v, 1), round(v, 2), round(v, 3), round(v, -1), round(v, -3)))
for row in out[:40]:
    print(row)
print(sum(1 for row in out for x in row if x != x), len(out))
print(round(1e20), round(-1e20), round(1.5e300), round(2.0 ** 70), round(-0.5), round(-1.5))
print(round(1e300, -299), round(5e-324, 323), round(5e-324, 324), round(1.7976931348623157e308, -300))
print(round(7.0, 400), round(-7.0, -400), round(float("inf"), 3), round(float("-inf"), -3))
print([round(n, -d) for n in (1250, 1350, -1250, 15, -15, 25, 9223372036854775807) for d in (1, 2, 19)])
print(round(2 ** 70, -1), round(2 ** 70, -21), round(-(2 ** 70), -5), round(10 ** 30 + 5 * 10 ** 9, -10))
print(round(True), round(False, 3), round(7, 2), round(-7, None), type(round(2.5)).__name__, type(round(2.5, None)).__name__)
for bad in [lambda: round(float("nan")), lambda: round(float("inf")), lambda: round("a"), lambda: round(1.5, 2.0),
            lambda: round([], 1), lambda: round(1.7976931348623157e308, -308)]:
    try:
        bad()
    except (TypeError, ValueError, OverflowError) as e:
        print(repr(e).partition("(")[0], e)
