# Membership of strs made at run time (joined, sliced, upper-cased: no hash
# yet) in sets, frozensets and dicts: ASCII and not, empty, long past the
# in-place hashing length, equal to an interned key or not, beside keys of
# a class with its own __eq__/__hash__; then the same strs used as keys afterwards
# (the kept hash must be the one the general lookup computes). Also
# enumerate's argument errors and starts, and tuples in reference cycles.

KEYWORDS = {"def", "return", "if", "é", "ünïcode", "", "x" * 70, "y" * 64}
FROZEN = frozenset(KEYWORDS)
TABLE = {k: i for i, k in enumerate(sorted(KEYWORDS))}
words = ["".join(["d", "e", "f"]), "".join(["r", "e", "t"]), "é" + "", "".join(["ü", "nïcode"]), "".join([]),
         "x" * 35 + "x" * 35, "y" * 32 + "y" * 32, "y" * 63 + "z", "DEF".lower(), "ret" + "urn", "abc"[1:1]]
print([(w[:5], w in KEYWORDS, w in FROZEN, w in TABLE, w not in KEYWORDS) for w in words])
seen = set()
for w in words:
    seen.add(w)
print(sorted(len(s) for s in seen), [TABLE.get(w, -1) for w in words], {w: 1 for w in words} == dict.fromkeys(words, 1))
print(hash("".join(["a", "b"])) == hash("ab"), hash("".join(["é", "t"])) == hash("ét"))


class Loose:
    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return self.text.lower() == str(other).lower()

    def __hash__(self):
        return hash(self.text.lower())


loose = {Loose("Def"): 1, Loose("ABC"): 2}
print(["".join(["d", "e", "f"]) in loose, "ab" + "c" in loose, "x" + "y" in loose, Loose("IF") in KEYWORDS])
mixed = {1, 2.5, ("def", 1), "def"}
print(["".join(["d", "e", "f"]) in mixed, ("".join(["d", "e", "f"]), 1) in mixed, "de" + "f" in {1: 2, "def": 3}])

# enumerate: its errors, keyword and large starts, rows unpacked in loops.
for call in (lambda: enumerate(), lambda: enumerate([1], 2, 3), lambda: enumerate(start=1),
             lambda: enumerate([1], start="a"), lambda: enumerate(5)):
    try:
        call()
    except TypeError as e:
        print("TypeError", e)
print(list(enumerate(iterable="ab", start=2)), list(enumerate("xy", 2**70)), list(enumerate("é€", -1)))
print([(i, c) for i, c in enumerate("".join(["a", "b"]) * 20, 2**63 - 2)][:4])
rows = []
for i, ca in enumerate("kitten", 1):
    for j, cb in enumerate(["s", "i", "t"], 1):
        rows.append((i, j, ca == cb))
print(rows[:5], len(rows))

# Tuples in cycles: a list holding a tuple that holds the list, a tuple of
# strs only beside it, many times over; all freed without changing results.
keep = []
for n in range(3000):
    box = []
    pair = (box, "tag", str(n))
    box.append(pair)
    leaf = ("a", str(n), (str(n), "b"))
    keep.append(leaf if n % 500 == 0 else None)
print([k for k in keep if k], len(box), box[0][1])
