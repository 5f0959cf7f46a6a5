# The run loop's direct str paths at their guards: equality of interned and
# built strs by text (lengths on both sides of the inline limit and of the
# positions memo, a difference in the first, a middle or the last byte,
# hashes known or not), membership in short tuples and lists of mixed
# items, and the str methods called without the general call on every
# ASCII character, non-ASCII, empty and long receivers; s[i] of ASCII and
# non-ASCII texts inline, past the inline limit, past the memo threshold,
# and after an append made them non-ASCII.


class Eq:
    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return other == self.text

    __hash__ = None


def built(s):
    return "".join([s[:1], s[1:]]) if s else "".join([])


for n in (0, 1, 2, 3, 8, 9, 16, 39, 40, 47, 48, 49, 4095, 4096, 4097):
    base = "k" * n
    rows = []
    for variant in ("k" * n, built(base), "j" + base[1:], base[:-1] + "j", base[:n // 2] + "j" + base[n // 2 + 1:],
                    "é" * (n // 2) + "k" * (n % 2)):
        b = built(variant)
        {b: 1}  # the heap copy's hash is known from here on, the other's not
        rows.append((variant == base, b == base, base == b, built(base) == b, b != base, variant == b))
    print(n, rows)
ops = ["push", "load", "store", "pop", "add", "sub", "jz", "jmp", "halt", "é", "ép", "pushx", ""]
for text in ops:
    tok = built(text)
    hit = [k for k in ops if tok == k]
    print(repr(tok), hit, tok in ("push", "pop", 1, None, 2.5, True), tok in ["x", tok[:1], "é"], tok not in ("é",))
sample = ("<", ">", "==", "<=", ">=", "!=")
for tok in ["<", built("<="), built("!="), "=", built("=>"), "", built("<" * 48)]:
    print(repr(tok), tok in sample, tok in list(sample), tok in sample + ("x",) * 30, tok in ("z",) * 40 + sample)
print("a" in ("b", Eq("a")), built("ab") in [Eq("ab")], "q" in (Eq("a"), "q"), "a" in [1, (1,), "a"])
print(1 in ("1", 1), None in ("None",), "a" in ("b", ["a"]), "é" in ("e", "é"), built("éa") in ["éa"])
try:
    print([] in ("a",), "x" in (1, 2))
    print(1 in "abc")
except TypeError as e:
    print("TypeError", e)

table = []
for c in list(range(28)) + list(range(32, 128)):  # U+001C..U+001F: not whitespace here
    ch = chr(c)
    bits = [ch.isalpha(), ch.isdigit(), ch.isalnum(), ch.isnumeric(), ch.isspace(), ch.islower(), ch.isupper(),
            ch.isascii(), ch.isdecimal(), ch.lower() == ch, ch.upper() == ch, ch.strip() == ch]
    table.append("".join("1" if b else "0" for b in bits))
print(table)
for s in ["", "é", "Σ", "٣", "²", "\u2003", "ab", "AB", "a1", "12", " \t", "x" * 47, "X" * 48, "7" * 4096,
          "a" * 4095 + "É", built("Hello World"), "\x0b\x0c"]:
    print(repr(s[:8]), len(s), s.isalpha(), s.isdigit(), s.isalnum(), s.isnumeric(), s.isspace(), s.islower(),
          s.isupper(), s.isascii(), s.isdecimal(), s.lower()[:6], s.upper()[-6:], repr(s.strip()[:5]),
          [w[:6] for w in s.split()], repr(s.strip("aé")[:4]), [w[:6] for w in s.split("a")[:3]], len(s.split("a")),
          [w[-6:] for w in s.rsplit(None, 1)], s.lstrip()[:3],
          s.rstrip("7")[-3:], [p[:3] for p in s.partition("a")], s.rpartition("l")[0][:4], s.replace("a", "b")[:4])
print(",".join(["a", "é", built("bc")]), "".join(("x", "y")), "-".join(c for c in "abc"), " ".join([]))
counts = {}
for word in built("the cat the dog a cat the end").split():
    counts[word] = counts.get(word, 0) + 1
print(counts, [w for w in "a b\tc\nd".split() if w.isalpha()])
for bad in (lambda: "a".isdigit(1), lambda: "a".lower(2), lambda: "a".join([1]),
            lambda: "a".replace("a"), lambda: "ab".partition("")):
    try:
        bad()
    except (TypeError, ValueError) as e:
        print(repr(e))
texts = ["", "a", "ab", "x" * 47, "y" * 48, "é" * 10, "aé", "z" * 4095 + "q", "w" * 4096, "é" * 3000 + "abc",
         built("pq")]
for t in texts:
    n = len(t)
    out = []
    for i in (0, 1, n // 2, n - 1, n, -1, -n, -n - 1):
        try:
            out.append(t[i])
        except IndexError as e:
            out.append(str(e))
    s = "".join(["k", t])
    acc = []
    for j in range(len(s)):
        acc.append(s[j])
    s += "é"
    print(n, out, "".join(acc) == s[:-1], s[-1], s[len(s) - 2:], [s[k] for k in range(-min(3, len(s)), 0)])
