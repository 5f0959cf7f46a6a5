# Dict and Counter lookups by tuple keys, whose items are compared without
# program code when they are ints and texts: equal keys of other kinds and
# forms (1 == 1.0 == True, interned and built texts, long texts), nested
# tuples, tuples longer than a few items, and items whose __eq__ runs,
# which must still run for the same pairs (which side calls, and how often,
# is not printed: CPython calls the stored key's __eq__, twice for an
# unequal pair in a tuple).
from collections import Counter


calls = set()


class K:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return 7

    def __eq__(self, other):
        calls.add(tuple(sorted((self.v, getattr(other, "v", -1)))))
        return isinstance(other, K) and self.v == other.v


long_a = "x" * 2000 + "a"
d = {(1, "a"): 1, (2, "b" + "c"): 2, ("p", ("q", 3)): 3, tuple(range(12)): 4, (long_a, 5): 5, (1.5, "f"): 6,
     (): 7, ("é", "日本"): 8}
probes = [(1, "a"), (1.0, "a"), (True, "a"), (2, "bc"), (2, "b"), ("p", ("q", 3)), ("p", ("q", 3.0)),
          tuple(range(12)), tuple(range(11)) + (11.0,), ("x" * 2000 + "a", 5), ("x" * 2001, 5), (1.5, "f"),
          (3 / 2, "f"), (), ("é", "日" + "本"), ("é",), (10**20, "a")]
print([d.get(p, "-") for p in probes], [p in d for p in probes])

u = {(K(1), "a"): "first", ("b", K(2)): "second", (K(3), K(4)): "third"}
print(u.get((K(1), "a")), u.get(("b", K(2))), u.get(("b", K(5))), u.get((K(3), K(9))), u.get((K(9), "a")))
print(sorted(calls))

words = "the cat and the dog and the cat saw the dog".split()
pairs = Counter()
for _ in range(3):
    prev = None
    for w in words:
        w2 = (w + "!").rstrip("!")
        if prev is not None:
            pairs[(prev, w2)] += 1
        prev = w2
print(sorted(pairs.items()), pairs[("the", "cat")], pairs[("the", "cow")])
nums = {}
for i in range(300):
    k = (i % 7, i % 3, str(i % 5))
    nums[k] = nums.get(k, 0) + 1
print(sorted(nums.items())[:6], len(nums), nums[(0, 0, "0")])
