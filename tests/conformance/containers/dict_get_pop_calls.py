# get and pop called on dicts and on other receivers: defaults, missing keys,
# unhashable keys, Counter and defaultdict, argument-count errors, values
# that stay shared, and a get/pop whose result is the only reference.
# obrix-wording: TypeError unhashable type: 'list' => TypeError cannot use 'list' as a dict key (unhashable type: 'list')
# obrix-wording: TypeError unhashable type: 'dict' => TypeError cannot use 'dict' as a dict key (unhashable type: 'dict')
from collections import Counter, defaultdict

d = {"a": [1], 2: "two", (1, 2): None}
shared = d.get("a")
shared.append(2)
print(d.get("a"), d.get("zz"), d.get("zz", [0]), d.get(2, 5), d.get((1, 2), "dflt"), d)
print(d.pop("a"), d.pop("a", "gone"), d.pop(2, None), d)
for call in (lambda: d.pop("missing"), lambda: d.pop([1]), lambda: d.get({}), lambda: d.get(),
             lambda: d.pop(), lambda: d.get(1, 2, 3), lambda: d.pop(1, 2, 3)):
    try:
        print(call())
    except KeyError as e:
        print("KeyError", e)
    except TypeError as e:
        print("TypeError", e)

c = Counter("abca")
print(c.get("a"), c.get("z"), c.get("z", 9), c.pop("b"), c.pop("z", 0), c)
dd = defaultdict(list)
dd["x"].append(1)
print(dd.get("y"), dd.get("x"), dd.pop("x"), dd.pop("y", "none"), dict(dd))
try:
    dd.pop("q")
except KeyError as e:
    print("KeyError", e)

items = [1, 2, 3]
print(items.pop(), items.pop(0), items)

class Bag:
    def __init__(self):
        self.data = {}
    def get(self, k, v=None):
        return ("bag", k, v)
    def pop(self, k):
        return ("popped", k)

b = Bag()
print(b.get(1), b.get(1, 2), b.pop(3))
total = 0
work = {i: i * i for i in range(100)}
for i in range(0, 120, 3):
    total += work.pop(i, -1) + work.get(i + 1, 0)
print(total, len(work))
