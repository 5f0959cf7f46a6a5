# obrix-wording: '1_234' float: 1234.0 => '1_234' float error: could not convert string to float: '1_234'
# Converting between ints, floats and text; int() of floats toward zero;
# hex/oct/bin round trips; float() of unusual texts.

for v in [3.7, -3.7, 0.9999, -0.5, 1e10, 2.5e15, -1e18]:
    print(v, int(v), round(v), float(int(v)))
for text in ["12", "-0", "0007", "1_234", " 42 ", "+5", "1e3", "1.5", "inf", "-nan", "0x10"]:
    try:
        print(repr(text), "int:", int(text))
    except ValueError as e:
        print(repr(text), "int error:", e)
    try:
        print(repr(text), "float:", float(text))
    except ValueError as e:
        print(repr(text), "float error:", e)
for n in [0, 1, 255, -255, 2 ** 40, -(2 ** 70)]:
    print(n, hex(n), oct(n), bin(n), int(hex(n), 16), int(oct(n), 8), int(bin(n), 2), int(hex(n), 0))
for base in [2, 8, 10, 16, 36]:
    print(base, int("101", base), int("11", base), int("zz", 36) if base == 36 else int("1", base))
print(int("  -0b1010  ", 0), int("0O777", 0), int("0XfF", 0), int("0_0", 0), int("0b_1", 0))
