# dict views: live views, set operations on keys and items, iteration
# order, membership, len, equality and conversions.

d = {"a": 1, "b": 2, "c": 3}
keys = d.keys()
values = d.values()
items = d.items()
print(list(keys), list(values), list(items), len(keys), len(items))
d["d"] = 4
print(list(keys), list(values), "d" in keys, 4 in values, ("d", 4) in items, ("d", 5) in items)
print(sorted(keys & {"a", "z"}), sorted(keys | {"z"}), sorted(keys - {"a"}), sorted(keys ^ {"a", "q"}))
print(sorted(items & {("a", 1), ("b", 0)}), keys == {"a", "b", "c", "d"}, keys == ["a", "b", "c", "d"])
print(list(reversed(keys)), list(reversed(values)), sorted(values, reverse=True))
print(repr(keys), repr(values), repr(items))
e = {}
print(list(e.keys()), list(e.items()), len(e.values()), repr(e.keys()))
print([k + str(v) for k, v in d.items()], dict(items) == d, set(keys) == set("abcd"))
print({"x": 1}.keys() == {"x": 2}.keys(), {"x": 1}.items() == {"x": 1}.items(), keys.isdisjoint({"q"}))
for k in d:
    d[k] *= 10
print(d)
