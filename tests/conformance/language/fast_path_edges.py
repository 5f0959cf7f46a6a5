# Edges of the run loop's shortcuts: int/float ordering near 2**53,
# __init__ returns, instances sized from their siblings, module function calls.
import math

big = 2 ** 53
for a, b in [(big + 1, float(big)), (float(big), big + 1), (-big - 1, -float(big)), (3, 2.5), (2.5, 3),
             (1, float("nan")), (float("inf"), 10 ** 30), (-(10 ** 30), float("-inf")), (7, 7.0), (True, 0.5)]:
    print(a < b, a <= b, a > b, a >= b, a == b, a != b)


class P:
    def __init__(self, x):
        self.x = x


class Bad:
    def __init__(self):
        return 5


class Many:
    def __init__(self, n):
        for i in range(n):
            setattr(self, f"a{i}", i)


print([P(i).x for i in range(5)], [getattr(Many(n), f"a{n - 1}", None) for n in (0, 1, 9, 3, 12, 3)])
try:
    Bad()
except TypeError as e:
    print("TypeError", e)
print(math.sqrt(16.0), math.floor(2.5), [math.sqrt(v) for v in (1, 4.0, 9)])
print([math.sqrt(v) for v in (float("nan"), float("inf"), -0.0, 5e-324, 2.0)])
try:
    math.nope(1)
except AttributeError as e:
    print("AttributeError", e)


class Node:
    def __init__(self, v):
        self.v = v
        self.nxt = None


def chain():
    # Attribute reads and writes on instances held in locals.
    a = Node(1)
    b = Node(2)
    a.nxt = b
    b = None
    a.nxt = Node(3)
    a.nxt.nxt = a
    s = 0
    for _ in range(3):
        s += a.v + a.nxt.v
        a.v = a.v * 2
        a.extra = s
    return s, a.v, a.extra, a.nxt.nxt is a, a.nxt.v


print(chain())


def subscripts():
    # Small-int subscripts of locals of every kind.
    lst, tup, text, d = [1.5, "b", [3]], (4, 5), "xyz", {0: "zero", -1: "minus"}
    out = [lst[0], lst[-1], lst[2][0], tup[1], tup[-2], text[1], text[-1], d[0], d[-1]]
    lst[1] = None
    out.append(lst[1])
    for bad in (lambda: lst[3], lambda: tup[-3], lambda: text[5]):
        try:
            bad()
        except IndexError as e:
            out.append(str(e))
    return out


print(subscripts())

# startswith/endswith on two strs are answered in place; every other shape
# (a tuple, bounds, a non-str argument) goes the long way.
long = "é" * 40 + "xyz"
words = ["jugs", "", "é", long, long[:-1], "x" * 100]
for w in words:
    print(w.startswith("j"), w.endswith(""), w.startswith(w), long.startswith(w), long.endswith(w), w.endswith("é"))
print("abc".startswith(("x", "a")), "abc".endswith("c", 0, 2), "abc".startswith("b", 1))

for bad in (1, None, b"a"):
    try:
        "abc".startswith(bad)
    except TypeError as e:
        print("TypeError", e)
