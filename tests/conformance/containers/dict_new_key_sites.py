# d[k] = v adding keys a dict lacks, from a subscript site: int and str
# keys (literal, made at run time, long), growth past the small-dict size,
# removals then re-adds, flavours, and keys that must reach the general
# store (equal keys of another kind, a user key hashing as a str).
from collections import Counter, defaultdict

d = {}
made = [''.join(["k", str(i)]) for i in range(40)]
for i in range(40):
    d[made[i]] = i
    d[i * 7919 % 101] = -i
    d["k" * (i % 50 + 1)] = i
print(len(d), list(d.items())[:12], sum(v for v in d.values()))
first = ''.join(["fi", "rst"])
e = {first: 1}
e["first"] = 2
e[''.join(["fi", "rst"])] = 3
print(list(e)[0] is first, e)
for k in made[::2]:
    d.pop(k)
for k in made[::4]:
    d[k] = "back"
print(len(d), list(d)[-5:], d[made[0]], made[2] in d)
f = {1.0: "float", True: "bool"}
f[1] = "int"
f[2] = "two"
f[False] = "false"
f[0] = "zero"
print(f, [type(k).__name__ for k in f])
c, dd = Counter("abc"), defaultdict(list)
c["z"] = 5
c["a"] = 0
dd["x"] = [1]
dd[3] = []
print(sorted(c.items()), sorted(dd.items(), key=repr), c.most_common(1))


class Key:
    def __init__(self, t):
        self.t = t

    def __hash__(self):
        return hash(self.t)

    def __eq__(self, other):
        print("Key eq", other)
        return self.t == other


g = {Key("ab"): 1, Key(7): 2}
g["ab"] = 10
g["cd"] = 20
g[7] = 30
print(len(g), g["cd"], [v for v in g.values()])
