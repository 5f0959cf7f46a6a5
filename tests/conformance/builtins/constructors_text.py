# str() and bytes() as constructors: text forms, decoding and encoding with
# the codecs they know, bytes from counts and bytes, and their errors.
# obrix-wording: latin-1 b'x' => latin-1 LookupError unknown encoding: latin-1


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], str(e))


s = "abc"
show("str forms", lambda: (str(), str(5), str(s) is s, str(b"ab"), str([1, "x"]), str(None), str(2.5)))
show("str decode", lambda: (str(b"a", "utf-8"), str(b"caf\xc3\xa9", "UTF8"), str(b"abc", errors="strict")))
show("str decode kw", lambda: (str(encoding="utf-8"), str(object=b"x", encoding="ascii"), str(b"\xe9", "utf-8", "backslashreplace")))
show("str decode wide", lambda: (str(b"\xff\xfe\xe9\x00", "utf-16"), str(b"\x00\x00\x00a", "utf-32-be")))
show("str replace", lambda: str(b"a\xffb\xc3", "utf-8", "replace"))
show("str ignore", lambda: str(b"a\xffb", "ascii", "ignore"))
for label, f in [("bad start", lambda: str(b"\xff", "utf-8")), ("truncated", lambda: str(b"ab\xc3", "utf-8")),
                 ("ascii high", lambda: str(b"\x80", "ascii")), ("unknown", lambda: str(b"x", "no-such")),
                 ("decode str", lambda: str("abc", "utf-8")), ("decode int", lambda: str(5, "utf-8")),
                 ("encoding int", lambda: str(b"a", 1)), ("errors int", lambda: str("s", "utf-8", 2)),
                 ("str four", lambda: str(1, 2, 3, 4))]:
    show(label, f)
show("bytes forms", lambda: (bytes(), bytes(3), bytes(0), bytes(b"ab"), bytes("a", "utf-16"), bytes("a", "ANSI_X3.4-1968")))
show("bytes encode", lambda: (bytes("ab", "ascii"), bytes("é", "utf-8"), bytes("é", "utf-16-be"),
                              bytes("aé€", "ascii", "replace"), bytes("aé", encoding="ascii", errors="ignore")))
for label, f in [("negative", lambda: bytes(-1)), ("str only", lambda: bytes("a")),
                 ("int encoding", lambda: bytes(5, "utf-8")), ("encoding only", lambda: bytes(encoding="utf-8")),
                 ("errors only", lambda: bytes(errors="strict")), ("encoding type", lambda: bytes("a", 1)),
                 ("errors none", lambda: bytes("a", "ascii", None)), ("unknown", lambda: bytes("a", "nope")),
                 ("ascii run", lambda: bytes("aéé b", "ascii")), ("latin-1", lambda: bytes("x", "latin-1")),
                 ("utf-32", lambda: bytes("x€", "utf_32")),
                 ("float", lambda: bytes(1.5)), ("none", lambda: bytes(None)), ("four", lambda: bytes(1, 2, 3, 4))]:
    show(label, f)
