# `x in s` of ints and strs in sets, frozensets and dicts, against entries
# of every kind under the same hash: bools, floats, ints past 64 bits, strs
# interned and built at run time (hash not yet known), and objects whose
# __eq__ and __hash__ are user code, called exactly when CPython calls them.
class Same:
    calls = 0

    def __init__(self, v): self.v = v
    def __hash__(self): return hash(self.v)

    def __eq__(self, o):
        Same.calls += 1
        return self.v == o


big = 2**64 + 5
made = "".join(["ab", "c"])
def keyed(xs): return {x: 0 for x in xs}


for box in (set, frozenset, keyed):
    c = box([1, True, 2.0, -1, big, "abc", "x", 0, (1, 2), Same(7), Same("q")])
    rows = []
    for item in (1, 2, 3, -1, -2, 0, False, 2.5, big, big - 2**64, "abc", made, "ab" + "c", "x", "y", 7, "q", (1, 2)):
        rows.append((repr(item)[:6], item in c, item not in c))
    print(rows, Same.calls)
    for x in range(-3, 9):
        if x in c: rows.append(x)
    print(rows[-6:])

seen, out = set(), []
for w in "the cat and the hat and the bat".split():
    k = len(w)
    out.append((w in seen, k in seen))
    seen.add(w)
    if k > 2:
        seen.add(k)
    if w == "hat":
        seen.discard("the")
        seen.discard(3)
print(out, sorted(map(str, seen)))
d = {}
for i in range(40):
    d[i * 7 % 11] = i
    if i % 5 == 0: d.pop(i * 7 % 11)
print([j for j in range(12) if j in d], 1.0 in {1}, 1 in {1.0: 2}, True in {1: 0})
