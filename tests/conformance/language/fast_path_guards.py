# Guards of the run loop's shortcuts: stores to wide instances through a
# site's remembered position when the layout changes or grows past the
# scanned length mid-loop, a method replaced or shadowed mid-loop, keyword calls after positional
# ones, str equality and membership of every kind of str, bounded
# startswith/find on long texts, `and`/`or`/`if` of immediates, comparisons
# taken by the branch after them, and builtins called by name in functions.


class Wide:
    def __init__(self, order):
        for name in order:
            setattr(self, name, 0)

    def bump(self, k):
        self.j = k
        self.a = self.j + 1
        return self.a


names = [f"{c}" for c in "abcdefghij"]
objs = [Wide(names), Wide(names[::-1]), Wide(names[3:] + names[:3]), Wide(names[:5])]
out = []
for step in range(12):
    o = objs[step % 4]
    if step == 7:
        objs[3].k = 9
        objs[3].y = 8
        objs[3].z = 7
    if step == 9:
        objs[1].z = 5
    out.append((o.bump(step), o.j, [getattr(o, n, None) for n in "abjkz"]))
print(out)


class Calc:
    def __init__(self):
        for i in range(10):
            setattr(self, f"f{i}", i)

    def twice(self, x, y=1):
        return 2 * x + y


c = Calc()
res = []
for step in range(8):
    if step == 2:
        Calc.twice = lambda self, x, y=1: 3 * x + y
    if step == 5:
        c.twice = lambda x, y=1: -x
    res.append((c.twice(step), c.twice(step, y=5), c.twice(x=step)))
print(res)


def f(a, b, c=3):
    return a * 100 + b * 10 + c


print([f(1, 2), f(1, 2, 4), f(1, b=2), f(a=1, b=2, c=5), f(1, 2), f(*(1, 2)), f(1, *[2], c=0)])
try:
    f(1, 2, a=3)
except TypeError as e:
    print("TypeError", e)

long_text = "ab" * 300
strs = ["", "a", "é", "ab", "abc", "€uro", long_text, long_text + "x", "x" + long_text[1:], "ééé"[1:]]
print([[a == b for b in strs] for a in strs])
print([[a != b for b in strs] for a in strs])
print([[a in b for b in strs] for a in strs[:6]])
print(["a" in "", "" in "", "€" in "x€y", "\u20ac" in "€", "é" in "e\u0301", "ba" in long_text])
for bad in (1, None, [1]):
    try:
        print(bad in "abc")
    except TypeError as e:
        print("TypeError", e)
print("1" == 1, "a" == ["a"], ("a" in ["a", "b"]), ("ab" in {"ab": 1}))

text = ("éab" * 2000) + "needle" + ("x" * 500)
print([text.startswith("ab", i) for i in (0, 1, 4, -506, 6000, 6001, 10 ** 6, -10 ** 6)])
print([text.endswith("x", 0, i) for i in (-1, 6006, 6007, 7000)])
print([text.find("needle", i) for i in (0, 5999, 6000, 6001, -600)], text.count("é", 10, 40), text.rfind("é", 0, -600))
print(text.find("é", 3000), text.index("needle"), text.startswith(("zz", "éa"), 3))

vals = [0, 1, -1, None, True, False, 2 ** 70, 0.0, "", "x", [], [0]]
print([(v or "r", v and "r") for v in vals])
print(["t" if v else "f" for v in vals], [not v for v in vals])
n = 3
while n:
    n -= 1
print(n)

stack = [1, "a", 2 ** 70, None, [2], 3.5]
popped = []
while stack:
    popped.append(stack.pop())
try:
    stack.pop()
except IndexError as e:
    print("IndexError", e)
packed = list(range(5))
packed.append(2 ** 70)
print(popped, packed.pop(), packed.pop(), packed.pop(0), packed)
# Items taken from the front and the middle of packed and wide lists, in a
# loop, and a packed list that widens between two pops.
queue = list(range(9))
wide_q = [None, "a", 2 ** 70, [1], 4.5, (2,), -3]
order = []
while queue:
    order.append(queue.pop(0))
    if len(queue) > 2:
        order.append((queue.pop(-2), queue.pop(1), wide_q.pop(1), wide_q.pop(-3)))
mixed = [1, 2, 3, 4]
taken = [mixed.pop(1)]
mixed.append("x")
taken += [mixed.pop(0), mixed.pop(1), mixed.pop(-1)]
print(order, wide_q, taken, mixed)
for bad in (5, -5):
    try:
        mixed.pop(bad)
    except IndexError as e:
        print("IndexError", e)

nan = float("nan")
print([min(3, 1, 2), max(3, 1, 2), min(2, 2.0), max(2.0, 2), min(1, 2, 3, 0), max(-1, -1), min(5, 7, 5, 6)])
print([min(nan, 1.0), min(1.0, nan), max(nan, 2.0, 3.0), max(0.0, -0.0), min(-0.0, 0.0), min(True, 1), max(1, True)])
print([min("b", "a"), max([1], [2]), min(3, 1, key=lambda v: -v), max(1, 2, 3, 4, 5), min((2, 1))])
for bad in ((1, "a"), ()):
    try:
        print(min(*bad))
    except TypeError as e:
        print("TypeError", e)
    except ValueError as e:
        print("ValueError", e)
print([len(x) for x in ("", "é€", "abc" * 100, [], [1, 2], (1,), {}, {1: 2}, set(), {3}, range(4), b"ab", frozenset([1]))])
for bad in (5, None):
    try:
        print(len(bad))
    except TypeError as e:
        print("TypeError", e)

from collections import Counter, defaultdict

d = {1: "int", True and "t": "str", "k" + "ey": [1], 2 ** 70: "big", 1.5: "float"}
d[True] = "bool wins the int's slot"
print([d[1], d["t"], d["key"], d[2 ** 70], d[1.5], d[1.0], d["".join(["k", "e", "y"])]])
for k in list(d):
    d[k] = (k, d[k])
print(sorted(d.items(), key=repr))
for miss in (2, "nope", "é"):
    try:
        print(d[miss])
    except KeyError as e:
        print("KeyError", e)
cnt = Counter("abracadabra")
dd = defaultdict(list)
for w in "the cat the hat a cat".split():
    cnt[w] += 1
    dd[w].append(len(w))
    dd[len(w)] += [w]
print(sorted(cnt.items()), cnt["zzz"], sorted(dd.items(), key=repr))
grid = {}
for i in range(40):
    grid[i % 7] = grid.get(i % 7, 0) + i
    grid[str(i % 5)] = i
print(grid)

nan = float("nan")
pairs = [((1, 2), (1, 3)), ((1, 2), (1, 2)), ((1,), (1, 0)), ((), ()), ((2, "a"), (2, "b")), (("a", 1), ("a", 2)),
         ((1, 2.5), (1, 2)), ((True, 1), (1, 0)), ((1, [2]), (1, [3])), ((1, nan), (2, nan)),
         ((5, None), (4, None)), ((2 ** 70, 1), (2 ** 70, 2)), ((3, (1, 2)), (3, (1, 1)))]
print([(a < b, a <= b, a > b, a >= b) for a, b in pairs])
heap = [(5, 1, "e"), (1, 2, "a"), (3, 0, "c"), (1, 1, "b")]
print(sorted(heap), min(heap), max(heap))

# A comparison's answer taken straight by the branch after it: every compare
# kind (ints, floats, mixed, NaN, strs interned and built, tuples, identity,
# membership) under `if`, `if not`, `elif`, `while` (a backward jump), a
# condition whose jump is the loop's own test, and a bool that stays on the
# stack (stored, returned, in `and`/`or`, chained, in a conditional expression).
nan = float("nan")
built = "".join(["pu", "sh"])
operands = [(1, 2), (2, 2), (3, 2), (-5, 2 ** 40), (1.5, 1.5), (nan, nan), (nan, 1), (2, 2.0), (3.0, 2),
            ("push", "push"), (built, "push"), ("a", "b"), ("é", "e"), ((1, 2), (1, 3)), (None, None)]


def branches(a, b):
    seen = []
    try:
        if a < b:
            seen.append("<")
        if not a <= b:
            seen.append("!<=")
        if a > b:
            seen.append(">")
        elif a >= b:
            seen.append(">=")
    except TypeError:
        seen.append("unordered")
    if a == b:
        seen.append("==")
    if not a != b:
        seen.append("!!=")
    if a is b:
        seen.append("is")
    if a is not None and b is not None:
        seen.append("both")
    kept = a == b
    either = a != b or a is b
    both = a == b and b == a
    return seen, kept, either, both, ("y" if a == b else "n")


for a, b in operands:
    print(repr(a), repr(b), branches(a, b))

i, n, steps = 0, 7, []
while i < n:
    steps.append(i)
    i += 2
while not i <= 0:
    i -= 3
j = 0
while True:
    j += 1
    if j >= 4:
        break
print(steps, i, j)
words = ["push", built, "pop", "add", "x" * 20, "e"]
kinds = []
for w in words:
    if w == "push":
        kinds.append(1)
    elif w != "pop" and w in "add sub":
        kinds.append(2)
    elif w not in "xyz" * 5:
        kinds.append(3)
    else:
        kinds.append(4)
print(kinds, [1 < k < 4 for k in kinds], [k == 1 for k in kinds])

# Builtins reached by name inside a function take the same shortcut as at
# module level: every kind len() answers inline and one it leaves to the
# builtin, min/max of ints, floats, NaN, mixed kinds and bools, and the name
# rebound to a user function mid-loop (then back).
def measure(items):
    out = []
    for x in items:
        try:
            out.append(len(x))
        except TypeError as e:
            out.append(str(e))
    return out


print(measure(["", "é€", "abc" * 100, [], [1, 2], (1,), {}, {1: 2}, set(), {3}, range(4), b"ab", 5, None]))


def extremes(rows):
    return [(min(a, b), max(a, b), min(a, b, a), max(b, a, b, a)) for a, b in rows]


print(extremes([(1, 2), (2, 1), (2, 2.0), (2.0, 2), (nan, 1.0), (1.0, nan), (0.0, -0.0), (True, 1), (1, True),
                (-(2 ** 62), 2 ** 62), ("b", "a"), ((1, 2), (1,))]))
try:
    extremes([(1, "a")])
except TypeError as e:
    print("TypeError", e)


real_min = min


def pick(vals):
    global min
    out = []
    for i, v in enumerate(vals):
        if i == 2:
            min = lambda *a: "shadowed"
        if i == 4:
            min = real_min
        out.append(min(v, 3))
    return out


print(pick([5, 1, 2, 0, 9, -1]))
