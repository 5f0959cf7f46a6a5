# bytes literals, indexing gives ints, slicing gives bytes, iteration,
# comparison, concatenation, repetition, membership and repr forms.

b = b"hello\x00\xff\n\t'\"\\"
print(b, len(b), b[0], b[-1], b[1:4], b[::-1][:3], list(b[:3]))
print(repr(b"plain"), repr(b"it's"), repr(b'"q"'), repr(b"both'\""), repr(bytes.fromhex("00254a6f94b9de")))
print(b"ab" + b"cd", b"ab" * 3, 2 * b"x", b"" * 9, b"abc" == b"abc", b"abc" < b"abd", b"b" > b"abc")
print(b"ll" in b"hello", 104 in b"hello", 0 in b"\x00", b"" in b"x")
print([x for x in b"AZaz09"], sum(b"\x01\x02\x03"), max(b"az"), sorted(b"cab"))
print(bytes(3), bytes(b"ABC"), bytes(b"copy"), bytes("é", "utf-8"), bytes(5), bytes())
print(bytes("abc", encoding="ascii"), bytes(2), b"x" == bytes("x", "ascii"))
print(hash(b"abc") == hash(b"abc"), {b"k": 1}[b"k"], b"a" != "a", b"abc"[1:2] == b"b", b"abc"[5:])
for v in [b"", b"\x00", b"\x7f\x80", b"\r\n", b"\t\n\r\\"]:
    print(repr(v), len(v), bool(v))
