# str and bytes method corners: negative and zero counts, multi-character
# separators, unicode whitespace and strip sets, codecs with error handlers.
# obrix-wording: str mul float TypeError can't multiply sequence by non-int of type 'float' => str mul float TypeError unsupported operand type(s) for *: 'str' and 'float'
# obrix-wording: bytes find int 1 => bytes find int TypeError a bytes-like object is required
# obrix-wording: capitalize ß 'Ssa' => capitalize ß 'SSa'
def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


show("split neg", lambda: "a b c".split(" ", -1))
show("rsplit 0", lambda: "a b c".rsplit(" ", 0))
show("split 0 ws", lambda: "  a b ".split(None, 0))
show("rsplit 0 ws", lambda: "  a b ".rsplit(None, 0))
show("replace neg", lambda: "aaa".replace("a", "b", -1))
show("replace 0", lambda: "aaa".replace("a", "b", 0))
show("replace empty", lambda: "ab".replace("", "-", 2))
show("replace kw", lambda: "aaa".replace("a", "b", count=1))
show("center neg", lambda: "ab".center(-3))
show("zfill neg", lambda: "5".zfill(-1))
show("expand neg", lambda: "a\tb".expandtabs(-1))
show("partition multi", lambda: "a::b::c".partition("::"))
show("rpartition multi", lambda: "a::b::c".rpartition("::"))
show("strip unicode", lambda: "«héllo»".strip("«»"))
show("split unicode ws", lambda: "a\u3000b\u00a0c\u200bd".split())
show("splitlines bytes", lambda: b"a\nb\r\nc".splitlines())
show("bytes split none", lambda: b" a  b ".split())
show("bytes rsplit", lambda: b"a,b,c".rsplit(b",", 1))
show("bytes replace", lambda: b"aXbXc".replace(b"X", b"--"))
show("bytes find int", lambda: b"abc".find(98))
show("bytes count", lambda: b"aaaa".count(b"aa"))
show("bytes index", lambda: b"abc".index(b"c"))
show("bytes title", lambda: b"hello world".title())
show("bytes hex sep", lambda: b"\x01\x02\xff".hex())
show("bytes fromhex spaces", lambda: bytes.fromhex("de ad be ef"))
show("bytes lstrip", lambda: b"xxabxx".lstrip(b"x"))
show("bytes endswith tuple", lambda: b"file.txt".endswith((b".md", b".txt")))
show("bytes join gen", lambda: b"-".join(b"abc"[i:i + 1] for i in range(3)))
show("bytes in", lambda: (b"" in b"abc", 256 in b"a"))
show("bytes compare", lambda: (b"a" < b"b", b"abc" > b"ab", b"\xff" > b"\x00"))
show("bytes decode errors", lambda: b"a\xffb".decode("utf-8", "backslashreplace"))
show("str encode errors", lambda: "a\u20acb".encode("ascii", "xmlcharrefreplace"))
show("str encode utf16", lambda: "ab".encode("utf-16-le"))
show("str encode utf32", lambda: "a".encode("utf-32"))
show("decode utf16", lambda: b"a\x00b\x00".decode("utf-16-le"))
show("ljust fill wide", lambda: "x".ljust(4, "é"))
show("title apostrophe", lambda: "don't stop".title())
show("capitalize ß", lambda: "ßa".capitalize())
show("swapcase mixed", lambda: "ÀbÇ".swapcase())
show("isalnum mixed", lambda: ("a1".isalnum(), "a 1".isalnum(), "①".isdigit(), "Ⅷ".isnumeric(), "٣".isdecimal()))
show("join non-str", lambda: ",".join(["a", 1]))
show("str mul float", lambda: "a" * 2.0)
