# int(), float() and bool() as constructors: text grammars in every base,
# the digit limit, exact conversions between floats and big integers, and
# obrix-wording: int zeros ValueError('Exceeds the limit (4300 digits) for integer string conversion: value has 5001 digits; use sys.set_int_max_str_digits() to increase the limit') => int zeros 1
# the argument errors.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


for text, base in [("  42\n", 10), ("+7", 10), ("-0", 10), ("\u00a012", 10), ("1_000", 10), ("0x_ff", 16),
                   ("0x_ff", 0), ("0X1F", 0), ("0b101", 0), ("0o17", 8), ("0b1", 16), ("0_0", 0), ("000", 0),
                   ("z", 36), ("Z", 36), ("9223372036854775808", 10), ("-9223372036854775809", 10)]:
    show(f"int({text!r}, {base})", lambda: int(text, base))
for text, base in [("1__0", 10), ("_1", 10), ("1_", 10), ("0x__ff", 0), ("0x10", 10), ("010", 0), ("0_7", 0),
                   ("2", 2), ("", 10), ("-", 10), ("0x", 16), (" x ", 10), ("- 5", 10), ("\x1c12", 10)]:
    show(f"int({text!r}, {base})", lambda: int(text, base))
show("int bytes", lambda: (int(b" 12 "), int(b"-0x1f", 0), int(b"ff", 16)))
show("int bad bytes", lambda: int(b"\xff"))
show("int 4301 digits", lambda: int("7" * 4301))
show("int zeros", lambda: int("0" * 5000 + "1"))
show("int long bad", lambda: int("1" * 300 + "x"))
show("int hex 4301", lambda: int("f" * 4301, 16) % 1000)
show("int floats", lambda: (int(3.99), int(-3.99), int(1e300) % 997, int(2.0 ** 63), int(-2.0 ** 63)))
show("int nan", lambda: int(float("nan")))
show("int inf", lambda: int(float("-inf")))
show("int numbers", lambda: (int(), int(True), int(-7), int(2 ** 70) == 2 ** 70))
show("int base errors", lambda: [int("10", b) for b in (0, 2, 36)])
for args in [("10", 1), ("10", 37), ("10", True), ("10", -1), ("10", 2 ** 40), ("10", 2.0), (10, 10), (None,),
             ([1],), (1, 2, 3)]:
    show(f"int{args!r}", lambda: int(*args))
show("int base only", lambda: int(base=10))
show("int base kw", lambda: int("11", base=2))
for text in [" 1.5 ", "1e400", "-1e400", "1e-400", ".5", "5.", "-2.5E-3", "InFiNiTy", "-nan", "+inf",
             "0.30000000000000004", "1" * 30, ".", "e5", "1e", "", "   ", "1.5.", "0x1p3"]:
    show(f"float({text!r})", lambda: float(text))
show("float ints", lambda: (float(), float(True), float(2), float(2 ** 70), float(2 ** 53 + 1), float(-(2 ** 64))))
show("float big", lambda: float(10 ** 400))
show("float edge", lambda: float(2 ** 1024 - 2 ** 970))
show("float below edge", lambda: float(2 ** 1024 - 2 ** 970 - 1))
show("float none", lambda: float(None))
show("float two", lambda: float(1, 2))
show("bool", lambda: (bool(), bool([]), bool(0.0), bool("x"), bool(range(0))))
show("bool two", lambda: bool(1, 2))
