# Dict displays of str constant keys (record literals): repeated keys keep
# the first key's place and the last value, non-constant and non-str keys
# mixed in, sizes around the small-dict limit, and the records used after.
k = "name"
rows = []
for i in range(3):
    rows.append({"id": i, "name": f"n{i}", "tags": [i] * i, "ok": i % 2 == 0})
print(rows, [r["tags"] for r in rows], rows[2].get("ok"))
print({"a": 1, "b": 2, "a": 3}, {"a": 1, k: 2, "name": 3}, {"x": 1, 2: "two", "y": (3,)})
print({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8})
big = {"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8, "i": 9, "j": 10}
print(big, len(big), big["j"])
r = {"id": 7, "qty": 2}
r["qty"] += 1
r["new"] = r.pop("id")
r.pop("qty")
r["id"] = 8
print(r, list(r), "id" in r, {"": 0, "a": 1}[""])
it = {"p": 1, "q": 2}
try:
    for key in it:
        it["r"] = 3
except RuntimeError as e:
    print(e)
