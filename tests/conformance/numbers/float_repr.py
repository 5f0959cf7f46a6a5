# Float text forms: shortest round-trip repr, exponents, integral floats,
# negative zero, infinities and NaN, and float arithmetic results.

values = [0.1, 0.2, 0.1 + 0.2, 1 / 3, 2 / 3, 1e16, 1e15, 123456789012345678.0, 1e-4, 1e-5,
          0.0001234, 1.5e300, 5e-324, 1.7976931348623157e308, -0.0, 0.0, 100.0, 1e22, 1e23,
          2.5, 1 / 7, 3.141592653589793, 2 ** 0.5, 9007199254740993.0, 0.30000000000000004]
for v in values:
    print(repr(v), str(v), v == float(repr(v)))
inf = float("inf")
nan = float("nan")
print(inf, -inf, nan, inf + 1, inf - inf, inf * 0, -inf < 0 < inf, nan == nan, nan != nan)
print(1e308 * 10, -1e308 * 10, 2.0 ** 1023 * 2, [inf, nan, -0.0])
print(0.1 * 3, 0.3 / 0.1, 1.1 + 2.2, 3.3 - 1.1, 1.0 - 0.9, 100 * 1.1, 0.7 + 0.1, 4.35 * 100)
print(1.0, 10.0 / 2, 7 / 7, 2.0 ** 10, 1e0, 1e1, 1e2 / 4, -1.0 * 0, 0.5 + 0.5)
print(round(0.1 + 0.2, 10), 1e-7, 12345.6789e-3, 1.0e-10 * 1e10, 1 / 1e10)
print(float(2 ** 63), float(-(2 ** 63)), float(2 ** 64), 2.0 ** 64, float("1.00000000000000011102230246251565404236316680908203125"))
acc = 0.0
for _ in range(10):
    acc += 0.1
print(acc, acc == 1.0, abs(acc - 1.0) < 1e-9)
print(-1.5 // 1, -1.5 % 1, 5.5 // 2, 5.5 % 2, -5.5 % 2, 1e300 * 1e10 == inf)
