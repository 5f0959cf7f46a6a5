# Encoding and decoding with the four codecs, their names and byte orders,
# every error handler, and the exact UnicodeError texts.

text = "aé€😀z"
for enc in ["utf-8", "UTF8", "utf_16", "utf-16-le", "UTF-16BE", "utf-32", "utf-32-le", "utf-32-be", "ascii"]:
    try:
        data = text.encode(enc)
        print(enc, data, data.decode(enc) == text, len(data))
    except UnicodeEncodeError as e:
        print(enc, "encode error:", e)
for errors in ["ignore", "replace", "backslashreplace", "xmlcharrefreplace", "namereplace"]:
    print(errors, text.encode("ascii", errors), "\u00e9\U0001F600".encode("us-ascii", errors))
print("".encode("utf-16"), "".encode("utf-32"), "".encode("utf-16-le"), "plain".encode("ascii", "no-such"))
bad = [b"\xff", b"a\xe2\x82", b"\xe2(", b"ab\xed\xa0\x80z", b"\xf4\x90\x80\x80", b"\xc0\xaf"]
for b in bad:
    try:
        b.decode()
    except UnicodeDecodeError as e:
        print(repr(b), "->", e)
    for errors in ["replace", "ignore", "backslashreplace"]:
        print("  ", errors, repr(b.decode("utf-8", errors)))
for b, enc in [(b"a", "utf-16"), (b"\x00\xd8", "utf-16-le"), (b"\x00\xdc\x61\x00", "utf-16-le"),
               (b"\xd8\x00\x00\x61", "utf-16-be"), (b"\x00\x00\x11\x00", "utf-32-le"),
               (b"\x00\x00\xd8\x00", "utf-32-be"), (b"abc", "utf-32"), (b"a\x80", "ascii")]:
    try:
        print(repr(b.decode(enc)))
    except UnicodeDecodeError as e:
        print(enc, "->", e)
    print("  ", repr(b.decode(enc, "replace")), repr(b.decode(enc, "ignore")), repr(b.decode(enc, "backslashreplace")))
print(b"\xff\xfeh\x00i\x00".decode("utf-16"), b"\xfe\xff\x00h\x00i".decode("utf-16"), repr(b"\xff\xfeh\x00".decode("utf-16-le")))
for call in [lambda: b"x".decode("latin_1x"), lambda: "x".encode("utf-9"), lambda: "é".encode("ascii", "nope"),
             lambda: b"\xff".decode("ascii", "xmlcharrefreplace"), lambda: b"ok".decode(None)]:
    try:
        print(call())
    except (LookupError, TypeError) as e:
        print(repr(e).partition("(")[0], e)
