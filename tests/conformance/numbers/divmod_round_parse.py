# Integer and float arithmetic: divmod, round, int()/float() parsing, big ints,
# bit operations, float text forms and arithmetic errors.
# obrix-wording: ZeroDivisionError integer division or modulo by zero => ZeroDivisionError division by zero
# obrix-wording: ZeroDivisionError float modulo by zero => ZeroDivisionError division by zero
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(7.5, 2), divmod(-7.5, 2), 7 // -2, -7 % 3, 7 % -3)
print(round(2.5), round(3.5), round(-2.5), round(2.675, 2), round(1234, -2), round(1250, -2), round(0.5), round(1.5))
print(round(3.14159, 3), round(-0.5), round(10.0), type(round(2.5)).__name__, type(round(2.5, 1)).__name__, round(5, 1))
print(int("  42 "), int("-0x1f", 16), int("0b101", 0), int("777", 8), int("z", 36), int(3.99), int(-3.99), int(True))
print(float("1e3"), float(" -2.5 "), float("inf"), float("-nan"), float(10), 1 / 3, 2 / 3, 10 / 4, 1e-5, 1.0e16, 123456789012345678.0)
print(0.1 + 0.2, 0.1 * 3, 1.1 * 1.1, 3 * 0.1 == 0.3, abs(-0.0), -0.0, 2 ** -1, 2 ** 0.5, 8 ** (1 / 3))
print(2 ** 100, -2 ** 63, 2 ** 63 - 1 + 1, (2 ** 64) // 3, (2 ** 64) % 1000, -(2 ** 70) // 7, 10 ** 20 / 3)
print(bin(10), oct(64), hex(255), hex(-42), bin(-5), int("1_000"), 1_000_000, 0o17, 0xFF, 0b11)
print(abs(-3), abs(2 ** 70 * -1), max(1, 2.5), min([3, 1, 2]), sum([1, 2, 3], 10), pow(2, 10), pow(2, 10, 1000), pow(3, -1.0))
print(7 & 3, 7 | 8, 7 ^ 2, ~7, 1 << 70, -1 >> 3, 255 >> 4, True + True, True * 3, 5 / True)
print(1 < 2 < 3, 3 > 2 > 2, 1 == 1.0, 2 ** 53 + 1 == float(2 ** 53 + 1), float(2 ** 53 + 1), int(1e20), int(-1e20))
print(str(1e22), str(1e21), str(123.456e5), repr(1 / 7), 1e300 * 1e10, -1e300 * 1e10, 5e-324, 1.7976931348623157e308)
print(f"{1234.5678:.2f} {42:08b} {0.25:.0%} {1e6:,} {-1:x} {3:}")
print(isinstance(1, int), isinstance(True, int), isinstance(1.0, (int, float)), type(1 + 1.0).__name__, type(7 // 2).__name__, type(7 / 7).__name__)
try:
    1 // 0
except ZeroDivisionError as e:
    print(repr(e).partition("(")[0], e)
try:
    1.0 % 0
except ZeroDivisionError as e:
    print(repr(e).partition("(")[0], e)
try:
    int("1.5")
except ValueError as e:
    print(repr(e).partition("(")[0], e)
try:
    2.0 ** 10000
except OverflowError as e:
    print(repr(e).partition("(")[0], e)
