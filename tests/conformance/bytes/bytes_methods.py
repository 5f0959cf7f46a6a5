# bytes methods: decode, hex, fromhex, split, join, replace, strip, find,
# count, startswith, case methods, predicates and padding.

b = b"  Hello, Bytes World  "
print(b.strip(), b.lstrip(), b.rstrip(), b"xxhixx".strip(b"x"), b.upper(), b.lower(), b.swapcase())
print(b.split(), b"a,b,,c".split(b","), b"a,b,c".split(b",", 1), b"a b c".rsplit(None, 1), b"l1\nl2\r\n".splitlines())
print(b"-".join([b"a", b"b", b"c"]), b"".join([]), b", ".join([b"x"]), b"abc".replace(b"b", b"BB"), b"aaa".replace(b"a", b"", 2))
print(b.find(b"Bytes"), b.find(b"nope"), b.rfind(b"l"), b.index(b"World"), b.count(b"l"), b.count(b""))
print(b"abc".startswith(b"ab"), b"abc".endswith((b"x", b"bc")), b"abc".startswith(b"b", 1))
print(b"deadBEEF".hex(), bytes.fromhex("de ad be ef"), bytes.fromhex(""), b"".hex(), b"\x00\xff".hex())
print(b"caf\xc3\xa9".decode(), b"caf\xc3\xa9".decode("utf-8"), b"abc".decode("ascii"), b"\xff\xfea\x00".decode("utf-16"))
print(b"abc".isalpha(), b"abc1".isalnum(), b"123".isdigit(), b" \t".isspace(), b"ABC".isupper(), b"abc".islower())
print(b"hello world".title(), b"hello".capitalize(), b"ab".center(6, b"*"), b"ab".ljust(4, b"."), b"ab".rjust(4), b"42".zfill(5))
print(b"key=val".partition(b"="), b"a=b=c".rpartition(b"="), b"pre_x".removeprefix(b"pre_"), b"x.py".removesuffix(b".py"))
print(b"abc".isascii(), b"\x80".isascii(), b"Title Case".istitle())
data = "naïve 日本".encode()
print(data, len(data), data.decode(), data.hex(), bytes.fromhex(data.hex()) == data)
try:
    b"\xff\xfe".decode("utf-8")
except UnicodeDecodeError as e:
    print("decode error:", e)
try:
    "é".encode("ascii")
except UnicodeEncodeError as e:
    print("encode error:", e)
print(b"\xff".decode("utf-8", "replace"), b"a\xffb".decode("utf-8", "ignore"), "é".encode("ascii", "replace"))
