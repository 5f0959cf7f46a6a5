# dict methods: get, setdefault, pop with default, popitem order, update
# from dict/pairs/keywords, keys/values/items, fromkeys, copy, clear.

d = {"a": 1, "b": 2}
print(d.get("a"), d.get("z"), d.get("z", 0), d.setdefault("c", 3), d.setdefault("a", 100), d)
print(d.pop("b"), d.pop("zz", "default"), d)
d.update({"x": 9}, y=8)
d.update([("z", 7), ("a", -1)])
print(d, list(d.keys()), list(d.values()), list(d.items()))
print(d.popitem(), d.popitem(), d)
print(dict.fromkeys("abc"), dict.fromkeys(["k1", "k2"], 0), dict.fromkeys([]))
orig = {"list": [1], "n": 1}
cp = orig.copy()
cp["n"] = 2
cp["list"].append(2)
print(orig, cp)
cp.clear()
print(cp, len(orig))
merged = {**{"a": 1, "b": 2}, **{"b": 20, "c": 30}}
print(merged)
merged.update({"d": 4})
print(merged)
print({"a": 1} == {"a": 1.0}, {"a": 1, "b": 2} == {"b": 2, "a": 1}, {} == dict())
counts = {}
for w in "the cat and the hat and the bat".split():
    counts.setdefault(w, 0)
    counts[w] += 1
print(counts)
groups = {}
for w in ["apple", "avocado", "banana", "blueberry", "cherry"]:
    groups.setdefault(w[0], []).append(w)
print(groups)
inventory = {"apples": 3, "pears": 0, "plums": 5}
print({k: v for k, v in inventory.items() if v}, sorted(inventory, key=lambda k: inventory[k]))
print(max(inventory, key=lambda k: inventory[k]), sum(inventory.values()), len(inventory))
d2 = dict(zip(range(5), "abcde"))
for k in list(d2):
    if k % 2:
        d2.pop(k)
print(d2)
d3 = {1: "int", 1.0: "float", True: "bool"}
print(d3, len(d3))
print(dict([("a", 1)], b=2), {**dict(a=1), **dict(b=2)}, {**{"x": 1}, **{"x": 2}})
