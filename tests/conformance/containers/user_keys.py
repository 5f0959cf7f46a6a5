# User __eq__ and __hash__ drive dict keys, set members, list index/count/remove,
# container equality and Counter keys.
class Key:
    calls = 0

    def __init__(self, name):
        self.name = name

    def __eq__(self, other):
        Key.calls += 1
        return isinstance(other, Key) and self.name.lower() == other.name.lower()

    def __hash__(self):
        return hash(self.name.lower())

    def __repr__(self):
        return f"Key({self.name})"


a, b, c = Key("Ab"), Key("aB"), Key("zz")
d = {a: 1}
d[b] = 2
print(d, len(d), d[Key("AB")], Key("x") in d, b in d, d.get(c, "no"))
s = {a, b, c}
print(len(s), sorted(k.name for k in s), Key("ZZ") in s)
items = [a, c]
print(items.index(Key("ZZ")), items.count(Key("ab")), Key("q") in items, a == b, a != c, a == "Ab")
items.remove(Key("AB"))
print(items, [a, c] == [b, Key("Zz")], (a,) == (b,), {"k": a} == {"k": b}, Key.calls > 0)
from collections import Counter
cnt = Counter([a, b, c])
print(sorted(cnt.values()), cnt[Key("AB")])
