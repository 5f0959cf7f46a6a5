# d[k] and d[k] = v with str keys from a subscript site: keys made at run
# time (no hash computed yet), literals, texts of every storage length,
# non-ASCII texts, and keys that must reach the general lookup.
from collections import Counter, defaultdict

lengths = [1, 2, 8, 9, 39, 40, 47, 48, 200]
texts = ["k" * n for n in lengths] + ["é", "ab€", "\U0001F600" * 12]
made = lambda t: "".join(list(t))  # an equal str, a distinct object, unhashed
d = {t: i for i, t in enumerate(texts)}
print([d[made(t)] for t in texts], [d[t] for t in texts])
for t in texts:
    d[made(t)] += 10
    d[made(t)] = d[made(t)] * 2
print(len(d), [d[t] for t in texts])
fresh = {made(t): len(t) for t in texts}
print([fresh[t] for t in texts], [fresh[made(t)] for t in texts])
print({"A" + "1": 1}["A1"], {"A1": 2}["A" + str(1)])
for miss in ["k" * 3, made("k" * 47) + "x", "", "é" * 2]:
    try:
        d[miss]
    except KeyError as e:
        print("KeyError", repr(e.args[0])[:20])


class K:
    # Hashes as its text and equals it: a lookup by the str must ask it.
    def __init__(self, t):
        self.t = t

    def __hash__(self):
        return hash(self.t)

    def __eq__(self, other):
        print("eq called")
        return self.t == other


s = {K("ab"): 1, "cd": 2}
print(s["ab"], s[made("ab")], s[K("cd")])
c = Counter("abracadabra")
dd = defaultdict(list)
for w in ["x", made("x"), "yy", made("yy")]:
    dd[w].append(c[w[0]])
print(sorted(dd.items()), c["z"], c[made("zz")])
mixed = {1: "int", 1.5: "float", "1": "str", b"1": "bytes", (1, "a"): "tuple"}
print(mixed[True], mixed[1.0], mixed[made("1")], mixed[b"1"], mixed[(1, made("a"))])
