# Dict lookups where keys of different kinds share a hash: ints with equal
# hashes (-1 and -2), an int against a stored float or bool, texts against
# each other and against stored keys of other kinds, and pops through them.

d = {-1: "minus one", -2: "minus two", 1.0: "float one", True: "true?", 2: "two"}
print(d, len(d))
print(d[-1], d[-2], d[1], d.get(1.0), d.get(True), d.get(-3, "none"), -2 in d, -3 in d)
d[1] = "int one"
d[-2] = "minus two again"
print(d, d.pop(-1), d.pop(-1, "gone"), d.setdefault(-2, "x"), d.setdefault(-3, "new"))
print(list(d.items()))

big = 2 ** 61 - 1  # hashes like 0
z = {0: "zero", big: "big", 0.0: "fz", 2 ** 61 - 2: "b2"}
print(z, z[big], z[0], z.get(2 ** 61), z.pop(0.0), big in z, 0 in z)

t = {"key": 1, "kéy": 2, "": 3, "a" * 60: 4}
print(t["key"], t[str("ke") + "y"], t["k" + "\u00e9y"], t[""], t["a" * 60], t.get("keys"), "ke" in t)
print(t.pop("a" * 30 + "a" * 30), t)
t["".join(["k", "e", "y"])] = 10
print(t, t.setdefault("k" + "éy", 0), t.setdefault("new" + "key", 5), t)

m = {(1, 2): "tuple", 3: "int", "3": "text", 3.5: "float", None: "none", frozenset([1]): "fs"}
print(m[3], m["3"], m[(1, 2)], m[3.5], m[None], m[frozenset([1])], m.get(4), m.get("4"))
for k in [3, "3", 3.0, (1, 2), None]:
    print(repr(k), m.pop(k, "missing"))
print(m)

counts = {}
for w in "a b a c b a".split() + [1, 1.0, True, 2]:
    counts[w] = counts.get(w, 0) + 1
print(counts)
try:
    {1: 2}["1"]
except KeyError as e:
    print("KeyError:", e)
