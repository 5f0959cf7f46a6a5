# Dict subscripts by a str or int key (reads and rebinding stores, by a local
# and by a global dict) against keys equal by text but not identity, texts
# past the in-place compare, non-ASCII texts, keys of other kinds filed under
# the same hash, a dict changed mid-loop, and misses.
from collections import Counter, defaultdict

a, b = "sq", "uare"
keys = ["", "x", a + b, "square", "é" + "t", "été", "日本" * 3, "k" * 40, "k" * 39 + "j", "\x00", "\x00\x00"]
d = {k: i for i, k in enumerate(keys)}


def read_all(dd, ks):
    out = []
    for k in ks:
        out.append(dd[k])
        dd[k] = dd[k] + 100
    return out


print(read_all(d, [x[:] + "" for x in keys] + [str(x) for x in keys]), sorted(d.values()))


class Same:
    def __init__(self, h):
        self.h = h

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        return other == "mine"


t = {1: "one", True: "true?", 2.0: "two", 3: "three"}
print(t[1], t[2], t[True], t[3], t[3.0])
m = {Same(hash("key")): "same", "key": "str", Same(hash("mine")): "obj"}
print(m["key"], m["mine"])
m["mine"] = "rebound"
m["key"] = "str2"
print(sorted(v for v in m.values()))

live = {"p" + str(i): i for i in range(40)}
out = []
for i in range(40):
    k = "p" + str(i)
    if k in live:
        out.append(live[k])
    if i == 10:
        for j in range(20, 40):
            live.pop("p" + str(j))
        live["p30"] = -30
    if i in (12, 31):
        try:
            out.append(live["p" + str(25)])
        except KeyError as e:
            out.append("KeyError " + str(e))
print(out[:15], out[-3:])
c, dd = Counter(), defaultdict(int)
for w in "a b a c b a é é".split():
    c[w] += 1
    dd[w] = dd[w] + 1
print(sorted(c.items()), sorted(dd.items()))
try:
    print(d["missing"])
except KeyError as e:
    print("KeyError", e)
