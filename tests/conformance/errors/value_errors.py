# obrix-wording: dict seq elem TypeError('cannot convert dictionary update sequence element #0 to a sequence') => dict seq elem TypeError("'int' object is not iterable")
# obrix-wording: ValueError('dictionary update sequence element => TypeError('dictionary update sequence element
# obrix-wording: UnicodeEncodeError('ascii', 'é', 0, 1, 'ordinal not in range(128)') => UnicodeEncodeError("'ascii' codec can't encode character '\\xe9' in position 0: ordinal not in range(128)")
# obrix-wording: UnicodeDecodeError('utf-8', b'\xe9', 0, 1, 'unexpected end of data') => UnicodeDecodeError("'utf-8' codec can't decode byte 0xe9 in position 0: unexpected end of data")
# obrix-wording: ValueError('1 is not in list') => ValueError('list.index(x): x not in list')
# obrix-wording: dictionary update sequence element #0 has length 3; 2 is required => dictionary update sequence element has length > 2; 2 is required
# Messages of ValueErrors raised by builtins and methods.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


show("int parse", lambda: int("12a"))
show("int parse spaces", lambda: int("1 2"))
show("int parse base 16", lambda: int("xyz", 16))
show("int parse long", lambda: int("9" * 10 + "x"))
show("float parse", lambda: float("1.2.3"))
show("float parse empty", lambda: float(""))
show("range zero step", lambda: range(1, 5, 0))
show("slice zero step", lambda: [1, 2][::0])
show("max empty", lambda: max([]))
show("min empty", lambda: min([]))
show("split empty sep", lambda: "abc".split(""))
show("partition empty", lambda: "abc".partition(""))
show("chr too big", lambda: chr(2 ** 21))
show("list index start", lambda: [1, 2, 3].index(1, 1))
show("str index start", lambda: "abc".index("a", 1))
show("unpack", lambda: dict([(1, 2, 3)]))
show("dict seq elem", lambda: dict([1]))
show("negative repeat ok", lambda: [1] * -1)
show("bytes fromhex", lambda: bytes.fromhex("0g"))
show("encode", lambda: "é".encode("ascii"))
show("decode", lambda: b"\xe9".decode("utf-8"))
show("center fill", lambda: "a".center(5, "xy"))
show("int base 37", lambda: int("1", 37))
show("sorted reverse non-bool", lambda: sorted([1], reverse=None))
