# The searches of str and bytes (find, rfind, index, rindex, count,
# startswith, endswith) written out with one, two and three positional
# arguments, each site meeting every receiver: short and long str, ASCII
# and not, bytes, and receivers with methods of the same names (list,
# tuple, an instance). Bounds None, negative, past either end, bools and
# the int range's edges; needles of the wrong type. Each answer (error
# messages included) must equal the one the general call with spread
# arguments gives; a digest of the answers is printed.
class Mimic:
    def find(self, *a):
        return ("find", a)

    def count(self, *a):
        return ("count", len(a))

    def startswith(self, *a):
        return ("startswith", a[1:])


SITES = {
    "find": (lambda o, a: o.find(a), lambda o, a, b: o.find(a, b), lambda o, a, b, c: o.find(a, b, c)),
    "rfind": (lambda o, a: o.rfind(a), lambda o, a, b: o.rfind(a, b), lambda o, a, b, c: o.rfind(a, b, c)),
    "index": (lambda o, a: o.index(a), lambda o, a, b: o.index(a, b), lambda o, a, b, c: o.index(a, b, c)),
    "rindex": (lambda o, a: o.rindex(a), lambda o, a, b: o.rindex(a, b), lambda o, a, b, c: o.rindex(a, b, c)),
    "count": (lambda o, a: o.count(a), lambda o, a, b: o.count(a, b), lambda o, a, b, c: o.count(a, b, c)),
    "startswith": (lambda o, a: o.startswith(a), lambda o, a, b: o.startswith(a, b),
                   lambda o, a, b, c: o.startswith(a, b, c)),
    "endswith": (lambda o, a: o.endswith(a), lambda o, a, b: o.endswith(a, b), lambda o, a, b, c: o.endswith(a, b, c)),
}
SPREAD = {
    "find": lambda o, a: o.find(*a), "rfind": lambda o, a: o.rfind(*a), "index": lambda o, a: o.index(*a),
    "rindex": lambda o, a: o.rindex(*a), "count": lambda o, a: o.count(*a),
    "startswith": lambda o, a: o.startswith(*a), "endswith": lambda o, a: o.endswith(*a),
}


def outcome(call):
    try:
        return call()
    except Exception as e:
        return (str(type(e))[8:-2], str(e))


long_ascii = "x" * 20000 + "ab" + "x" * 20000
long_wide = "é" + "ab✓" * 7000 + "é"
receivers = ["abcab", "", "é✓éab", long_ascii, long_wide, long_wide[1:-1] + "zz",
             b"abcab", b"", b"abc" * 6000, [1, "a", 2, "a"], ("a", "b", "a"), Mimic()]
needles = {str: ["a", "ab", "✓", "é", "zz", ("a", "zz"), 7], bytes: [b"a", b"ab", b"zz", (b"a", b"c"), "a"]}
# Bytes, list and tuple searches take only ints for bounds. (An empty needle with a start
# past the end is a known difference, kept out: see search_methods.py.)
bounds = {str: [None, 0, 2, -1, -4, 3, 21001, 10**6, -10**6, True, 2**63 - 1, -2**63, 1.5],
          bytes: [0, 2, -1, -4, 3, 21001, 10**6, -10**6, 2**63 - 1, -2**63]}
starts, ends = [0, 2, -4, 21001, -10**6], [-1, 3, 10**6, 2**63 - 1, 0]
empty_cases = [(0,), (-1,), (0, -1), (-3, 10**6)]
digest, mismatches = [], []
for k, o in enumerate(receivers):
    kind = bytes if isinstance(o, bytes) else str
    for name, (one, two, three) in SITES.items():
        ints = trues = 0
        seen = []
        cases = [(kind(),)] + [(kind(),) + b for b in empty_cases]
        for n in needles[kind]:
            cases += [(n,)] + [(n, b) for b in bounds[type(o) if type(o) is str else bytes]]
            cases += [(n, b, c) for b in starts for c in ends]
        for args in cases:
            site = outcome(lambda: (one, two, three)[len(args) - 1](o, *args))
            spread = outcome(lambda: SPREAD[name](o, args))
            if site != spread:
                mismatches.append((k, name, args, site, spread))
            if type(site) is int:
                ints += site
            elif site is True:
                trues += 1
            elif type(site) is tuple and type(site[0]) is str and site[0].endswith("Error"):
                seen.append(site[0][0])
            else:
                seen.append(repr(site))
        digest.append((k, name, ints, trues, len(seen), sorted(set(seen))[:4]))
print(mismatches)
for i in range(0, len(digest), 7):
    print(digest[i:i + 7])
# Counts the site does not take, and keywords, go the general way.
for o in ("abcab", b"abcab"):
    for call in (lambda: o.find(), lambda: o.count("a"[:0] if o == "abcab" else b"", 0, 1, 2),
                 lambda: o.startswith(), lambda: o.rindex(prefix="a")):
        r = outcome(call)
        print(r[0] if type(r) is tuple else r)
# The same sites in a loop, on texts whose positions memo grows as the
# bounds move through them (past the marks' spacing), ASCII and not.
total = 0
for i in range(0, 21000, 97):
    total += long_wide.find("✓", i) + long_wide.rfind("ab", 0, i) + long_wide.count("b", i, i + 500)
    total += long_ascii.index("x", i) + long_ascii.rfind("ab", -i - 1) + long_ascii.endswith("x", 0, i)
    total += long_wide.startswith("ab✓", i + 1) + long_wide.endswith("✓", i, i + 3)
print(total)
# `in` answers from a text's first bytes when the match lies there: needles
# placed on both sides of that boundary, after ASCII and wider characters.
bits = []
for pad in (0, 1, 15, 16, 17, 200, 239, 240, 254, 255, 256, 257, 300, 5000):
    for needle in ("q", "qr", "é", "✓q", "q" * 40, ""):
        for filler in ("x", "é", "ab✓"):
            t = filler * pad + needle + filler * 3
            for found in (needle in t, needle in t[:-1], needle + "!" in t, needle in t[1:], "z" + needle in t):
                bits.append("1" if found else "0")
print("".join(bits))
