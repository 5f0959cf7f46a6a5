# Unicode text through indexing, slicing, case and search methods, float and big
# integer text forms, rounding, zip/enumerate/reversed/min/max and char codes.
s = "héllo wörld ñ €uro 😀!"
print(len(s), s[1], s[-2], s[6:11], s[::-1], s.upper(), s.title(), s.find("ö"), s.index("😀"), s.split("o"), s.encode()[:8])
print(s.center(30, "·"), s.count("l"), s.replace("ö", "oe"), s.startswith("hé"), "ñ" in s, s.isascii(), "abc".isascii(), s.rjust(25, "→")[:6])
print(sorted(["é", "e", "f", "E", "ä", "z"]), "é" < "f", max("aé"), min(["b", "á", "a"]), [ord(c) for c in "aé€😀"], chr(0x1F600) == "😀")
print(repr("é\u0301"), len("é\u0301"), "ﬁ".upper(), "ǅ".isupper(), "Σ".lower(), "ΑΣ".lower(), "İ".casefold() == "i̇", "ß".swapcase())
print(str(3.0), str(1e5), str(1.5e-5), repr(0.1 + 0.2), str(1 / 3), [0.1, 1e100, -1e-100], (1.0,), {1.5: 2.25}, 100000000000000000.0, 1e17 + 1)
print(int(1e18), int(2.5e19), int(-1.9e19), round(123456.789, -3), round(-0.5), round(0.5), round(1.23456e10, 2), round(5.5), round(6.5), round(7.5, 0))
print(hex(2 ** 100), oct(-2 ** 65), bin(2 ** 70)[:12], int("ff" * 20, 16), -(2 ** 100) // 3, (2 ** 100) % -7)
print(abs(-2 ** 100), 2 ** 100 > 1e30, 2 ** 100 == 2.0 ** 100, 10 ** 30 // 10 ** 29, float(2 ** 100), (2 ** 64) * 0.5, 3 * 2 ** 64 - 2 ** 65, -(-2 ** 63))
print(list(zip("ab", [1, 2], (True, False))), list(enumerate({"x": 1, "y": 2})), list(reversed({"x": 1, "y": 2})), list(reversed([1, 2, 3])))
print(min([], key=len, default=None), max({"a": 3, "b": 7}.items(), key=lambda kv: kv[1]), sorted({"b": 3, "a": 3, "c": 1}.items(), key=lambda kv: (-kv[1], kv[0])))
print("ab" * -1, [1] * 0, "abc" in "xabcx", "" in "", "abc"[5:], "abc"[-5:-4], "abc"[1:1], "abc"[2:0:-1], "abcdef"[-2::-2])
print(chr(65), chr(0x10FFFF) == "\U0010FFFF", ord("\n"), f"{'é😀'!a}", repr(chr(0x7f)), repr("\x00"), repr("\u2028"), str(b"\xc3\xa9", "utf-8"))
