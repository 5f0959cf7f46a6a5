# Results built on the stack, slices of a text's first characters, case
# mapping of mixed runs and the UTF-16 and ASCII encoders: sizes on both
# sides of the inline limit, empty texts, separators at the ends, non-ASCII.
texts = ["", "a", "héllo wörld", "日本語のテキスト", "abc" * 30, "ü" * 70, "xé" * 40, "𝄞ab𝄞", " ,a, "]
for s in texts:
    row = []
    for a in (None, 0, 1, 3, 63, 64, 65, 100):
        for b in (0, 1, 5, 40, 64, 65, 200, None, -1):
            row.append(s[a:b])
        row.append(s[a:5:1])
    print(len(s), row[:12], [len(r) for r in row])
for s in ["Ελληνικά κείμενα ΣΑΣ", "Straße Ǆ ΐ İ", "aΣ b", "русский ТЕКСТ 日本語", "ǅǆ ǈ", "µ ÿ ı ſ"]:
    for t in (s, s * 3000):
        u, l = t.upper(), t.lower()
        print(len(u), len(l), u[:30], l[:30], u[-12:], l[-12:])
for s in ["", "abc", "日本語 Grüße", "a𝄞b", "ŧ" * 70000 + "x", "x" * 65535 + "é𝄞"]:
    for enc in ("utf-16", "utf-16-le", "utf-16-be"):
        b = s.encode(enc)
        print(enc, len(b), b[:8], b[-6:], b.decode(enc) == s)
    for err in ("replace", "ignore", "backslashreplace", "xmlcharrefreplace"):
        e = s.encode("ascii", err)
        print(err, len(e), e[:24], e[-12:])
for parts in ([], ["a"], ["", ""], ["a", "b"], ["é", "ü"], ["p"] * 16, ["p"] * 24, ["x" * 47], ["x" * 48], ["ab", "", "c"]):
    for sep in ("", ",", " | ", "é"):
        j = sep.join(parts)
        print(len(j), j[:50], sep.join(tuple(parts)) == j)
for parts in ([], [b"a"], [b"x" * 20, b"y" * 27], [b"x" * 20, b"y" * 28]):
    print(b"-".join(parts), b"".join(parts))
cases = [("a b c", " ", "_"), ("aaa", "a", "bb"), ("ü ü", "ü", "u"), ("", "", "x"), ("abc", "", "-"),
         ("é", "", "-"), ("x" * 47, "x", "y"), ("x" * 48, "x", "y"), ("ab" * 20, "ab", "abc"), (" a ", " ", ""),
         ("x" * 23, "x", "yy"), ("x" * 24, "x", "yy"), ("日本", "日", "x" * 50)]
for s, o, n in cases:
    print(repr(s.replace(o, n)), repr(s.replace(o, n, 1)), repr(s.replace(o, n, 0)), s.replace(o, n, count=2))
    bs, bo, bn = s.encode(), o.encode(), n.encode()
    print(bs.replace(bo, bn), bs.replace(bo, bn, 1))
for s in ["a,b,,c", ",a,", "", " a  b ", "é,ü,", "a\u00a0b\u2003c\u3000d e\x85f", "\u1680x\u205f", "  "]:
    print(s.split(","), s.split(",", 1), s.split(), s.split(None, 1), s.split(maxsplit=1), s.split(sep=","),
          s.rsplit(None, 1), s.rsplit(",", 1), s.split(None), s.split(None, -1))
for t in ["ab " * 30000, " " * 65535 + "word" + " x" * 10, "y" * 65537 + " z", "\t\n a" * 20000 + "é b", "q" * 70000]:
    w = t.split()
    print(len(w), [len(x) for x in w[:3]], [x[:4] for x in w[-3:]], [len(x) for x in t.split(None, 3)], [x[:4] for x in t.rsplit(None, 2)[-2:]])
edge = "".join(chr(c) for c in range(128)) + "@AZ[`az{ é ΣΑ日"
for k in (0, 1, 7, 9, 63, 64, 65, 130):
    t = edge[k:] + edge[:k]
    print(repr(t.upper()), repr(t.lower()), t.upper() == "".join(c.upper() for c in t), t.lower() == "".join(c.lower() for c in t))
