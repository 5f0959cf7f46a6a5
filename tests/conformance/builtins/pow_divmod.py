# pow() in its two- and three-argument forms, with huge and negative
# exponents, and divmod() of ints, big ints and floats (CPython's fmod-based
# float algorithm).
# obrix-wording: 0.0 cannot be raised to a negative power => zero to a negative power

print(pow(2, 10), pow(2, 63), pow(-2, 63), pow(-2, 64), pow(0, 0), pow(True, 2), pow(3, False))
print(pow(2, -1), pow(-2, -3), pow(2.0, 3), pow(2.5, 2), pow(4, 0.5), pow(10, -2), pow(2 ** 70, -1))
print(pow(1, 2 ** 70), pow(-1, 2 ** 70 + 1), pow(-1, 2 ** 70), pow(0, 2 ** 70), pow(2, -(2 ** 70)), pow(1, -(2 ** 70)))
print(pow(3, 200), pow(-3, 101) % 1000, pow(2 ** 64, 3) == 2 ** 192, pow(7, 2 ** 5))
print(pow(2, 10, 1000), pow(3, 4, 5), pow(-3, 3, 5), pow(3, 3, -5), pow(2, 10, 1), pow(2, 0, 5), pow(2, 3, True))
print(pow(2 ** 100, 2 ** 100, 10 ** 9 + 7), pow(-(2 ** 100), 3, -7), pow(5, 117, 19), pow(2, 3, None), pow(10, 18, 2 ** 61 - 1))
for bad in [lambda: pow(0, -1), lambda: pow(0.0, -2), lambda: pow("a", 2), lambda: pow(2, "a"),
            lambda: pow(2, 10, 0), lambda: pow(2.0, 2, 3), lambda: pow(2, 2, 3.0), lambda: pow(2), lambda: pow(1, 2, 3, 4)]:
    try:
        print(bad())
    except (ZeroDivisionError, OverflowError, TypeError, ValueError) as e:
        print(repr(e).partition("(")[0], e)
print(divmod(7, -2), divmod(-7, 2), divmod(-9223372036854775808, -1), divmod(True, 3), divmod(0, 5))
print(divmod(7.5, 2), divmod(-7.5, 2), divmod(7.5, -2), divmod(1.0, 0.1), divmod(0.0, -3), divmod(-0.0, 3))
print(divmod(1e308, 1e-308)[1], divmod(-1e-300, 1e300), divmod(5, 0.5), divmod(2, -0.75), divmod(float("inf"), 2))
print(divmod(2 ** 70, 7), divmod(-(2 ** 70), 2 ** 65 + 1), divmod(5, 2 ** 64), divmod(-5, 2 ** 64), divmod(2 ** 64, -(2 ** 63)))
for bad in [lambda: divmod(1, 2, 3), lambda: divmod("a", 1), lambda: divmod(1, None), lambda: divmod(1)]:
    try:
        print(bad())
    except TypeError as e:
        print(repr(e).partition("(")[0], e)
