# obrix-wording: UnicodeDecodeError('utf-8', b'\xc3', 0, 1, 'unexpected end of data') => UnicodeDecodeError("'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of data")
# obrix-wording: ord of bytes TypeError('ord() expected a character, but string of length 2 found') => ord of bytes TypeError('ord() expected string of length 1, but bytes found')
# obrix-wording: bytes * str TypeError("can't multiply sequence by non-int of type 'str'") => bytes * str TypeError("unsupported operand type(s) for *: 'bytes' and 'str'")
# obrix-wording: bytes + str TypeError("can't concat str to bytes") => bytes + str TypeError("unsupported operand type(s) for +: 'bytes' and 'str'")
# obrix-wording: ord of byte 97 => ord of byte TypeError('ord() expected string of length 1, but bytes found')
# obrix-wording: non-hexadecimal number found in fromhex() arg at position 3 => fromhex() arg must contain an even number of hexadecimal digits
# Error messages of bytes operations.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


show("index out of range", lambda: b"abc"[5])
show("bytes + str", lambda: b"a" + "b")
show("bytes(-1)", lambda: bytes(-1))
show("bytes('abc')", lambda: bytes("abc"))
show("fromhex odd", lambda: bytes.fromhex("abc"))
show("fromhex bad", lambda: bytes.fromhex("zz"))
show("decode bad", lambda: b"\xc3".decode("utf-8"))
show("unknown codec", lambda: b"x".decode("no-such-codec"))
show("join non-bytes", lambda: b",".join([b"a", "b"]))
show("split empty sep", lambda: b"abc".split(b""))
show("index missing", lambda: b"abc".index(b"z"))
show("bytes * str", lambda: b"a" * "b")
show("ord of bytes", lambda: ord(b"ab"))
show("ord of byte", lambda: ord(b"a"))
