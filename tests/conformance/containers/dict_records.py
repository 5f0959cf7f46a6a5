# Small dicts made by displays, dict() and comprehensions, of sizes on both
# sides of the small-dict limits: deleted from, grown again, iterated,
# compared and copied; values and keys that do not fit a machine word
# (floats, huge ints, tuples) stored after plain ones; records read and
# rebound by subscript through locals and globals; self-referencing records.
import json

def display(n):
    if n == 4:
        return {'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3}
    if n == 5:
        return {'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4}
    if n == 6:
        return {'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4, 'k5': 5}
    if n == 8:
        return {'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4, 'k5': 5, 'k6': 6, 'k7': 7}
    if n == 9:
        return {'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4, 'k5': 5, 'k6': 6, 'k7': 7, 'k8': 8}
    if n == 17:
        return {'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4, 'k5': 5, 'k6': 6, 'k7': 7, 'k8': 8, 'k9': 9, 'k10': 10, 'k11': 11, 'k12': 12, 'k13': 13, 'k14': 14, 'k15': 15, 'k16': 16}

def report(tag, d):
    print(tag, len(d), list(d), list(d.values())[:3], sorted(d.items(), key=repr)[-2:], d == dict(d.items()))

for n in (4, 5, 6, 8, 9, 17):
    made = [display(n), dict((f"k{i}", i) for i in range(n)), {f"k{i}": i for i in range(n)},
            dict(**{f"k{i}": i for i in range(n)})]
    print(n, all(m == made[0] for m in made), [len(m) for m in made])
    for d in made:
        for i in range(0, n, 2):
            d.pop(f"k{i}")
        d["k0"] = 1.5                       # a float: no machine word
        d[2**70] = "big"                    # a key past any word
        d[("t", n)] = None
        for i in range(n, n + 3):
            d[f"k{i}"] = -i
        d.pop("k1", None)
        report(n, d)
    a, b = made[0], made[2]
    print(a == b, a != b, a.keys() == b.keys(), sorted(a.items(), key=repr) == sorted(b.items(), key=repr))

rec = {"id": 7, "name": "ab" + "c", "qty": 3, "tags": None, "ok": True}
k = "qty"
for _ in range(3):
    rec[k] += 1
    rec["id"] = rec["id"] * 2**20      # grows past a machine word on the third step
print(rec, rec[k], rec.get("name"), rec.get("nope", 0), "ok" in rec, 7 in rec)
rec["name"] = 2.5
print(rec.setdefault("new", []), rec.popitem(), rec.copy() == rec, {**rec} == rec, json.dumps(rec, sort_keys=True))
mixed = {"a": 1, "b": 2}
mixed[3] = "three"; mixed[1.0] = "one"; mixed[True] = "true"
print(mixed, mixed[1], 3 in mixed)
recs = [{"i": i, "s": str(i), "v": i % 3} for i in range(40)]
for r in recs:
    r["v"] += r["i"]
    if r["i"] % 5 == 0:
        r.pop("s")
        r["s"] = "again"
print(sum(r["v"] for r in recs), [r["s"] for r in recs[:6]], list(recs[5]), recs[5] == {"i": 5, "v": 7, "s": "again"})
cyc = {"me": None, "n": 1}
cyc["me"] = cyc
print(cyc, len(cyc["me"]["me"]))
d = {"x": 1, "y": 2}
it = iter(d.items()); print(next(it)); d["z"] = 3
try:
    next(it)
except RuntimeError as e:
    print("RuntimeError", e)
d.clear(); d["q"] = 0.25; print(d, {i: i * i for i in range(3)}, dict.fromkeys("ab", 0))
# Displays with a repeated key, a value that does not pack among words, keys
# of kinds that compare equal; records handed on as keywords and as a class
# namespace, and looked up by a key made at run time.
dup = {"a": 1, "b": 2, "a": 3}
flt = {"x": 1, "y": 2.5, "z": None}
print(dup, list(dup), flt, flt["y"], {"k": 1, "k": 2.5}, {1: "a", 1.0: "b", True: "c"})
def kw(**kwargs):
    kwargs["extra"] = len(kwargs)
    return kwargs
rec2 = {"id": 1, "name": "x", "qty": 2}
T = type("T", (), {"size": 3, "label": "t"})
key = "na" + "me"
print(kw(**rec2), rec2, T.size, T().label, rec2[key], key in rec2, rec2.get(key[:2]))
