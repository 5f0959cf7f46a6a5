# startswith/endswith answered in place (a local str and a constant) and
# their fallbacks; whitespace split and join over short and long pieces.


class Named:
    def startswith(self, x):
        return "custom:" + x


def affixes(words):
    out = []
    for w in words:
        out.append((w.startswith("j"), w.endswith("s"), w.startswith("ju"), w.endswith(""),
                    w.startswith("héllo"), w.endswith("a-much-longer-suffix-than-any-short-word-has")))
    return out


words = ["jumps", "", "j", "s", "jugs", "héllo wörld", "x" * 60 + "a-much-longer-suffix-than-any-short-word-has"]
print(affixes(words))
print(sum(1 for w in words if w.startswith("j")), [w for w in words if w.endswith("s")])
n = Named()
print(n.startswith("j"))


def locals_other(m, b, s):
    return m.startswith("q"), b.startswith(b"by"), b.endswith(b"s"), s.startswith(("a", "s")), s.endswith(1 == 1 and "r")


print(locals_other(Named(), b"bytes", "star"))
for bad in [1, None, b"j"]:
    try:
        "jar".startswith(bad)
    except TypeError as e:
        print("TypeError", e)
    try:
        print("tuple-ok", "jar".startswith(("x", "j")))
    except TypeError as e:
        print("TypeError", e)

texts = [
    "",
    "   ",
    "a",
    "ab cd\tef\n  gh \x0b\x0c\r ij",
    " lead and trail ",
    "exactly-sixteen! more words here to pass sixteen bytes",
    "w" * 47 + " " + "v" * 48 + " " + "u" * 15 + " " + "t" * 16 + " " + "s" * 17,
    ("The quick brown fox jumps over the lazy dog. " * 40),
    "héllo wörld  x\u2003y",
]
for t in texts:
    parts = t.split()
    print(len(parts), parts[:5], parts[-3:], [len(p) for p in parts[:12]])
    for sep in ["-", "", ", ", "=" * 20]:
        j = sep.join(parts)
        print(len(j), j[:30], j[-30:], j.count("o"))
print("-".join(["a" * k for k in range(60)])[-200:])
print("".join(["x", "yz" * 30, "w"]), "+".join(("ab", "c" * 47, "d" * 48, "é" * 10)))
try:
    "-".join(["a", 1])
except TypeError as e:
    print("TypeError", e)
