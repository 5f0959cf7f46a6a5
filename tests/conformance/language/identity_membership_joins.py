# `x is None` joined to the load before it (a local holding an object, an
# attribute, any expression) in branches and as values; `x in (a, b)` asked
# of a display's values before the display is made; `k in d` of dicts, sets
# and frozensets by int or str key, including keys that must reach the
# general test (user __eq__, float and bool keys, unhashable items).
from collections import Counter, defaultdict


class Node:
    def __init__(self, left=None):
        self.left = left


def kinds(v):
    n = Node(v)
    out = [v is None, v is not None, n.left is None, n.left is not None, (lambda: v)() is None]
    if v is None:
        out.append("if-none")
    while v is not None:
        out.append("while-not-none")
        break
    out.append(v is None and n is not None)
    return out


print([kinds(v) for v in (None, 0, False, "", [], Node(), 2.5)])
seen = []
for tok in ["+", "==", "x", 3, 1, 2.0, None, True, "".join(["=", "="])]:
    seen.append((tok in ("+", "-", "=="), tok not in ["<", 1, None], tok in (1.0, "x"), tok in ()))
print(seen)


class Loud:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        print("eq", self.v, other)
        return self.v == other

    __hash__ = None


print("b" in ("a", Loud("b"), "c"), 5 in [1, Loud(5)], Loud(2) in (1, 2), [1] in ([1], 2))
d = {i: str(i) for i in range(40)}
for i in range(0, 40, 3):
    d.pop(i)
s = set(d.values())
f = frozenset(d)
words = [str(i) for i in range(45)]
print([(i in d, i not in f, w in s, w in d) for i, w in zip(range(45), words)])
small = {1: "a", "k": 2, 2.5: 3, "".join(["l", "o", "ng"]) * 5: 4}
print(1 in small, 1.0 in small, True in small, 2 in small, "k" in small, "longlong" * 2 in small)
print("long" * 5 in small, 2.5 in small, "k" in {"k"}, 1 in {1.0}, 1 in {True}, "x" in frozenset())
c, dd = Counter("hello"), defaultdict(list)
print("l" in c, "z" in c, "q" in dd, len(dd), 3 in Counter([3]))


class Key:
    def __init__(self, t):
        self.t = t

    def __hash__(self):
        return hash(self.t)

    def __eq__(self, other):
        print("Key eq", other)
        return self.t == other


print("ab" in {Key("ab"): 1}, 7 in {Key(7)}, "zz" in {Key("ab"): 1}, 7 in {"7": 0, Key(8): 1})
for bad in ([1], {}):
    try:
        print(bad in {1: 2})
    except TypeError:
        print("TypeError", type(bad).__name__)
