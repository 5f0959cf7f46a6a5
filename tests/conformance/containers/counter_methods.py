# Counter: counting strings and iterables, most_common order (ties keep
# first-seen order), elements, total, update and subtract from mappings,
# iterables and keywords; defaultdict factories and __missing__.
from collections import Counter, defaultdict

c = Counter("abracadabra")
print(sorted(c.items()), c.most_common(), c.most_common(2), c.most_common(0))
print(c["a"], c["zz"], "zz" in c, c.total(), sorted(c.elements()))
c.update("aab")
c.update({"r": 3}, x=2)
print(c.most_common(3), c.total())
c.subtract("aaaa")
c.subtract({"x": 5})
print(sorted(c.items()))
print([k for k, v in c.most_common()], c.most_common(-1), len(c.most_common(10 ** 30)))
e = Counter({"a": 2, "b": 0, "c": -1})
print(sorted(e.elements()), e.total())
s = Counter()
s.subtract({"a": 2})
s.update(a=5)
print(sorted(s.items()))
words = ["the", "cat", "and", "the", "hat", "and", "the", "bat"]
w = Counter(words)
w.update(w)
print(w.most_common(2), w["the"])
big = Counter(i % 7 for i in range(1000))
print(big.most_common(3), big.total())
try:
    Counter.fromkeys("ab")
except NotImplementedError as err:
    print("NotImplementedError", err)
groups = defaultdict(list)
for word in words:
    groups[word[0]].append(word)
print(sorted(groups.items()), groups.get("q"), "q" in groups)
print(groups.__missing__("q"), "q" in groups, groups.default_factory is list)
counts = defaultdict(int)
for ch in "mississippi":
    counts[ch] += 1
print(sorted(counts.items()), counts.copy().default_factory is int)
plain = defaultdict()
try:
    plain["x"]
except KeyError as err:
    print("KeyError", err)
nested = defaultdict(lambda: defaultdict(int))
nested["a"]["b"] += 2
print(nested["a"]["b"], sorted(nested["a"].items()), nested.default_factory is not None)
