# strip family, removeprefix/removesuffix, replace with counts, and the
# padding methods center, ljust, rjust, zfill and expandtabs.
# Obrix's whitespace is the Unicode White_Space set, without U+001C..U+001F:
# obrix-wording: 'nbsp' 'keep' 'abc' => 'nbsp' '\x1fkeep\x1f' 'abc'

s = "  \t padded text \n "
print(repr(s.strip()), repr(s.lstrip()), repr(s.rstrip()), repr("xxhixx".strip("x")), repr("abcba".strip("ab")))
print(repr("www.example.com".lstrip("w.")), repr("file.txt..".rstrip(".")), repr("".strip()), repr("  ".strip()))
print(repr("\u00a0nbsp\u2028".strip()), repr("\x1fkeep\x1f".strip()), repr("abc".strip("")))
print("prefix_name".removeprefix("prefix_"), "name".removeprefix("x"), "file.py".removesuffix(".py"), "a".removesuffix(""))
print("aaaa".replace("a", "b"), "aaaa".replace("a", "b", 2), "aaaa".replace("aa", "c"), "abc".replace("", "-"))
print("abc".replace("", "-", 2), "hello".replace("l", ""), "xyz".replace("q", "r"), "ééé".replace("é", "e", 1))
print("one two one".replace("one", "1", -1), "abc".replace("abc", ""), "".replace("", "x"))
print(repr("ab".center(8)), repr("ab".center(6, "*")), repr("abc".center(6, "-")), repr("abc".center(2)))
print(repr("ab".ljust(5, ".")), repr("ab".rjust(5, ".")), repr("long".ljust(2)), repr("é".rjust(3, "ü")))
print("42".zfill(5), "-42".zfill(5), "+7".zfill(4), "abc".zfill(6), "12345".zfill(3), "".zfill(2), "-".zfill(3))
print(repr("a\tb\tc".expandtabs()), repr("a\tbc\td".expandtabs(4)), repr("\t".expandtabs(0)), repr("ab\ncd\te".expandtabs(3)))
table = [("name", "qty"), ("apple", "3"), ("kiwi", "12")]
for left, right in table:
    print(left.ljust(8, ".") + right.rjust(4))
print("|" + "title".center(11, "=") + "|")
# replace by strs the program built (one character or more, empty, non-ASCII),
# in a loop, and the refusals of a non-str old or new
cells, out = {c + "": "123456789" for c in "ab"}, []
for i, d in enumerate("1357913579"):
    k = "ab"[i % 2]
    cells[k] = cells[k].replace(d, "")
    out.append(cells[k].replace(str(i % 3), "é" * (i % 2)) + "|" + "xyx".replace("", d[:0]) + "xyx".replace("y", d + d))
print(out, cells, "a\u00e9b".replace("\u00e9", ""), "\u00e9\u00e9".replace("\u00e9", "e", 0), "ab".replace("b", "c", 1))
for bad in [(1, "x"), ("x", None), (b"a", "b")]:
    try:
        "axa".replace(*bad)
    except TypeError:
        print("TypeError", type(bad[0]).__name__, type(bad[1]).__name__)
for t in [("abc" * 40)[:k] for k in (0, 1, 46, 47, 48, 95)] + [("\u00e9" + "abc" * 40)[:k] for k in (45, 46, 47)]:
    print(t.replace("a", ""), t.replace("b", "-"), t.replace("b", "--"), t.encode().replace(b"a", b""), t.replace("q", ""))
