# dict(d) and {**d} of dicts with holes left by removals, keys that are
# strs built at run time, ints, tuples and objects whose hashes collide:
# the copy keeps the order, finds every key, compares no key (a dict's keys
# are distinct), is independent of its source, and a Counter or
# defaultdict source gives a plain dict.
from collections import Counter, defaultdict


class Clash:
    eqs = 0

    def __init__(self, n): self.n = n
    def __hash__(self): return 7
    def __repr__(self): return f"C{self.n}"

    def __eq__(self, o):
        Clash.eqs += 1
        return isinstance(o, Clash) and o.n == self.n


keys = [Clash(i) for i in range(5)]
src = {k: k.n for k in keys}
Clash.eqs = 0
a, b = dict(src), {**src}
print(a, b, Clash.eqs, [a[k] for k in keys], Clash.eqs > 0)
Clash.eqs = 0
print(Clash(3) in a, Clash(9) in b, Clash.eqs)

src = {"".join(["k", str(i)]): i for i in range(30)}
for i in range(0, 30, 4): src.pop("k" + str(i))
src[(1, 2)] = "t"
src[5] = "five"
cp = dict(src)
src["k1"] = -1
src.pop("k2")
print(list(cp.items())[:6], len(cp), len(src), cp["k1"], cp[(1, 2)], cp[5], "k0" in cp, "k2" in cp)
cp["new"] = 1
cp.pop("k3")
print(list(cp)[-3:], {**cp} == cp, dict(cp) is cp)
print(dict(Counter("hello")), dict(defaultdict(int, x=1)), {**{"x": 1}, "x": 2}, dict({}), dict({}, y=2))
try:
    dict(src)[99]
except KeyError as e:
    print("KeyError", e)
