# String escapes and repr quoting, bytes methods and codecs with error handlers.
s = "tab\there\nnew 'q' \"dq\" back\\slash \x41 \u00e9 \U0001F600 \N{BULLET} \0end"
print(s, repr(s), len(s))
print(repr("it's"), repr('say "hi"'), repr("both ' and \""), repr("\r\x7f\x80\u200b"), r"raw\n", b"\x00\xffab\n", rb"\d")
print("a" "b" 'c', """multi
line""", 'x' * 3, "-" * 0, "abc" < "abd", "Z" < "a", "é" > "z", ord("é"), chr(8364), "\u00e9" == "é")
b = b"Hello, World"
print(b.lower(), b.upper(), b.split(b", "), b.replace(b"l", b"L"), b.find(b"o"), b.count(b"l"), b.startswith(b"He"), b[0], b[-1:], b[::-1])
print(b.decode(), b.hex(), bytes.fromhex("4869"), bytes(b"Hi"), bytes(3), bytes("é", "utf-8"), "é".encode(), "x".encode("ascii"))
print(b.strip(b"Hd"), b" x ".strip(), b.center(16, b"*"), b.ljust(14, b"."), b.zfill(14), b"a,b".partition(b","), b"-".join([b"a", b"b"]))
print(list(b"abc"), b"abc" + b"def", b"ab" * 2, b"a" in b"cat", 98 in b"abc", b"abc" == b"abc", len(b"\x00\x01"), b.isalpha(), b"123".isdigit())
print(b"caf\xc3\xa9".decode("utf-8"), b"\xff".decode("utf-8", "replace"), b"a\xffb".decode("ascii", "ignore"))
print("é".encode("utf-8", "strict"), "aé".encode("ascii", "replace"), "aé".encode("ascii", "ignore"), "aé€".encode("utf-16")[:2] == b"\xff\xfe")
