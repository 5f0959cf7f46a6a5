# collections.Counter: counting, most_common with ties, missing keys,
# update and subtract, arithmetic, elements, total and equality.
from collections import Counter

c = Counter("abracadabra")
print(c, c["a"], c["z"], len(c))
print(c.most_common(), c.most_common(2), c.most_common(0))
words = Counter("the cat and the hat and the bat".split())
print(words.most_common(3), sorted(words.elements())[:5], words.total())
words.update(["cat", "cat", "dog"])
words.subtract({"the": 2})
print(words)
a = Counter(a=3, b=1)
b = Counter(a=1, b=2, c=1)
print(a + b, a - b, a | b, a & b)
print(Counter({"x": 2, "y": 0, "z": -1}), +Counter({"x": 2, "y": 0, "z": -1}), -Counter({"z": -1, "w": 2}))
print(Counter() == Counter(), Counter(a=1) == Counter(a=1, b=0), dict(Counter("aab")))
inventory = Counter()
for item, qty in [("apple", 3), ("pear", 2), ("apple", 1)]:
    inventory[item] += qty
print(inventory, list(inventory.items()), sorted(inventory.values()))
print(Counter([1, 1, 2, 3, 3, 3]).most_common(1)[0], Counter("").most_common(), list(Counter("cba").elements()))
