# obrix-wording: 0.0 cannot be raised to a negative power => zero to a negative power
# obrix-wording: integer division or modulo by zero => division by zero
# obrix-wording: list * float TypeError("can't multiply sequence by non-int of type 'float'") => list * float TypeError("unsupported operand type(s) for *: 'list' and 'float'")
# obrix-wording: integer modulo by zero => division by zero
# obrix-wording: float division by zero => division by zero
# obrix-wording: float floor division by zero => division by zero
# obrix-wording: float modulo by zero => division by zero
# obrix-wording: float divmod() => division by zero
# Error messages of arithmetic: division by zero, overflow of floats,
# unsupported operand types, and conversions.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


show("int / 0", lambda: 1 / 0)
show("int // 0", lambda: 1 // 0)
show("int % 0", lambda: 1 % 0)
show("float / 0", lambda: 1.0 / 0)
show("float // 0.0", lambda: 1.0 // 0.0)
show("float % 0", lambda: 2.5 % 0)
show("divmod 0", lambda: divmod(5, 0))
show("big / 0", lambda: 2 ** 100 / 0)
show("big % 0", lambda: 2 ** 100 % 0)
show("0 ** -1", lambda: 0 ** -1)
show("0.0 ** -1", lambda: 0.0 ** -1)
show("int too big for float", lambda: float(10 ** 400))
show("big / small overflow", lambda: 10 ** 400 / 3)
show("int + str", lambda: 1 + "1")
show("str + int", lambda: "1" + 1)
show("int * list ok", lambda: 2 * [1])
show("list * float", lambda: [1] * 1.5)
show("neg shift", lambda: 1 << -1)
show("float & int", lambda: 1.5 & 1)
show("None + 1", lambda: None + 1)
show("-str", lambda: -"a")
show("~float", lambda: ~1.5)
show("int('')", lambda: int(""))
show("int('1.5')", lambda: int("1.5"))
show("int base", lambda: int("12", 1))
show("int('9', 8)", lambda: int("9", 8))
show("float('x')", lambda: float("x"))
show("float(None)", lambda: float(None))
show("int(None)", lambda: int(None))
show("int(inf)", lambda: int(float("inf")))
show("int(nan)", lambda: int(float("nan")))
show("round nan", lambda: round(float("nan")))
show("pow mod 0", lambda: pow(2, 3, 0))
show("pow float mod", lambda: pow(2.0, 3, 5))
show("chr range", lambda: chr(0x110000))
show("chr neg", lambda: chr(-1))
show("ord empty", lambda: ord(""))
show("ord long", lambda: ord("ab"))
show("hex float", lambda: hex(1.5))
