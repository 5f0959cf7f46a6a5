# dict methods, views and their set operations, comprehensions and KeyError texts.
d = {"b": 2, "a": 1}
d["c"] = 3
print(d, list(d), list(d.keys()), list(d.values()), list(d.items()))
print(d.get("z"), d.get("z", 0), d.setdefault("a", 9), d.setdefault("e", 5), d)
print(d.pop("e"), d.pop("zz", "dflt"), d.popitem(), d)
d.update({"x": 10}, y=11)
d.update([("z", 26)])
print(d, len(d), "x" in d, 10 in d.values(), ("x", 10) in d.items())
k = d.keys()
d["new"] = 0
print(len(k), sorted(k), k & {"a", "q"}, sorted(k | {"q"}), sorted(k - {"a"}), sorted(k ^ {"a", "w"}))
print(dict.fromkeys("ab"), dict.fromkeys([1, 2], 0), dict(zip("xy", [1, 2])), dict(a=1, b=2))
m = {1: "one", 2: "two"}
m.update({3: "three"})
print(m, {**m, 1: "uno"}, d == dict(d), {1: 2} == {1: 2.0}, list(reversed(m)), list(reversed(m.items())))
c = d.copy()
c.clear()
print(c, d.items() == dict(d).items(), {k: v * 2 for k, v in m.items() if k > 1})
inv = {v: k for k, v in m.items()}
print(inv, sorted(inv.items(), key=lambda kv: kv[1], reverse=True), max(m, key=lambda k: len(m[k])))
nested = {"a": {"b": {"c": 1}}}
nested["a"]["b"]["d"] = [1, 2]
print(nested, nested["a"].get("b", {}).get("d"))
try:
    d["missing"]
except KeyError as e:
    print(repr(e).partition("(")[0], e, repr(e))
try:
    {}.popitem()
except KeyError as e:
    print(repr(e).partition("(")[0], e)
print(repr(d.keys())[:10], repr(m.values()), repr(m.items()))
