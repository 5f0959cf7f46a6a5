# str() and bytes() as constructors: text forms, decoding and encoding with
# the codecs they know, bytes from counts and iterables, and their errors.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, type(e).__name__, str(e))


s = "abc"
show("str forms", lambda: (str(), str(5), str(s) is s, str(b"ab"), str([1, "x"]), str(None), str(2.5)))
show("str decode", lambda: (str(b"a", "utf-8"), str(b"caf\xc3\xa9", "UTF8"), str(b"abc", errors="strict")))
show("str decode kw", lambda: (str(encoding="utf-8"), str(object=b"x", encoding="ascii"), str(b"\xe9", "latin-1")))
show("str replace", lambda: str(b"a\xffb\xc3", "utf-8", "replace"))
show("str ignore", lambda: str(b"a\xffb", "ascii", "ignore"))
for label, f in [("bad start", lambda: str(b"\xff", "utf-8")), ("truncated", lambda: str(b"ab\xc3", "utf-8")),
                 ("ascii high", lambda: str(b"\x80", "ascii")), ("unknown", lambda: str(b"x", "no-such")),
                 ("decode str", lambda: str("abc", "utf-8")), ("decode int", lambda: str(5, "utf-8")),
                 ("encoding int", lambda: str(b"a", 1)), ("errors int", lambda: str("s", "utf-8", 2)),
                 ("str four", lambda: str(1, 2, 3, 4))]:
    show(label, f)
show("bytes forms", lambda: (bytes(), bytes(3), bytes(0), bytes(b"ab"), bytes([65, 66, 255]), bytes(range(5))))
show("bytes iterables", lambda: (bytes((1, 2)), bytes(x for x in b"hi"), bytes({7: 0}), bytes([True, False])))
show("bytes encode", lambda: (bytes("ab", "ascii"), bytes("é", "utf-8"), bytes("é", "latin-1"),
                              bytes("aé€", "ascii", "replace"), bytes("aé", encoding="ascii", errors="ignore")))
for label, f in [("negative", lambda: bytes(-1)), ("str only", lambda: bytes("a")),
                 ("int encoding", lambda: bytes(5, "utf-8")), ("encoding only", lambda: bytes(encoding="utf-8")),
                 ("errors only", lambda: bytes(errors="strict")), ("encoding type", lambda: bytes("a", 1)),
                 ("errors none", lambda: bytes("a", "ascii", None)), ("unknown", lambda: bytes("a", "nope")),
                 ("ascii run", lambda: bytes("aéé b", "ascii")), ("latin euro", lambda: bytes("x€", "latin-1")),
                 ("float", lambda: bytes(1.5)), ("none", lambda: bytes(None)), ("huge", lambda: bytes(2 ** 70)),
                 ("range", lambda: bytes([1, 256])), ("big item", lambda: bytes([2 ** 70])),
                 ("str item", lambda: bytes([1, "a"])), ("four", lambda: bytes(1, 2, 3, 4))]:
    show(label, f)
