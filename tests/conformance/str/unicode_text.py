# obrix-wording: ǉ Ǉ ǈ => ǉ Ǉ Ǉ
# Non-ASCII text: lengths, indexing, slicing, reversal, case, comparisons,
# encoding to UTF-8 bytes and back.

texts = ["café", "naïve", "日本語テキスト", "emoji 🙂🎉", "Ελληνικά", "русский", "e\u0301", "ﬀ"]
for t in texts:
    enc = t.encode("utf-8")
    print(repr(t), len(t), len(enc), t[0], t[-1], t[::-1], t.upper(), enc.decode("utf-8") == t)
print(sorted(texts))
print([ord(c) for c in "a¢€𐍈"], [len(c.encode()) for c in "a¢€𐍈"], "".join(chr(c) for c in [72, 233, 0x4E16, 0x1F40D]))
print("ß".lower(), "ﬁ".upper(), "Straße".upper(), "ǈ".lower(), "ǈ".upper(), "ǈ".title())
print("Ω" == "\u03a9", "Ω" == "\u2126", "\u00c5" == "A\u030a", len("\u00c5"), len("A\u030a"))
print("日本" + "語", "🙂" * 3, "é".center(5, "*"), "ü".zfill(3), "日本語".find("語"), "x🙂y".split("🙂"))
print(repr("é\u0000\t"), repr("\u3000"), "\u3000".isspace(), "\u00a0".isspace(), "٣".isdigit(), "Ⅻ".isnumeric())
