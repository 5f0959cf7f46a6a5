# Dict insertion order: overwriting keeps position, pop and re-insert moves
# to the end, equal keys of different types, copies and comprehensions keep
# order, and iteration over keys, values and items stays aligned.

d = {}
for k in ["b", "a", "c"]:
    d[k] = len(d)
d["a"] = 100
print(list(d), list(d.values()))
d.pop("b")
d["b"] = -1
print(list(d.items()))
d.setdefault("z", 0)
d.update({"a": 1, "y": 2})
print(d)
m = {1: "int"}
m[1.0] = "float"
m[True] = "bool"
print(m, list(m.keys())[0], type(list(m)[0]).__name__)
squares = {n: n * n for n in [5, 3, 9, 1]}
print(squares, dict(sorted(squares.items())), list(reversed(squares)))
print(list(zip(squares.keys(), squares.values())) == list(squares.items()))
merged = dict(squares)
merged.update({3: "three", 7: "seven"})
print(merged, squares == {1: 1, 9: 81, 3: 9, 5: 25})
big = {}
for i in range(1000):
    big[(i * 7) % 1000] = i
for i in range(0, 1000, 2):
    big.pop(i)
print(len(big), list(big)[:5], list(big)[-3:], sum(big.values()))
nested = {"outer": {"b": 1, "a": 2}}
nested["outer"]["c"] = 3
print(nested, [k for k in nested["outer"]])
