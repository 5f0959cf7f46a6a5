# Counter arithmetic and updates, nested defaultdicts, deque rotation and windows,
# namedtuple defaults, _make/_replace/_field_defaults and the container errors.
# obrix-wording: takes from 3 to 4 positional arguments => takes 4 positional arguments
# obrix-wording: ValueError 7 is not in deque => ValueError deque.remove(x): x not in deque
from collections import Counter, defaultdict, deque, namedtuple
c = Counter(["a", "b", "a", "c", "a", "b"])
c.update("aa")
c.subtract({"b": 5})
print(c, c.most_common(), +c, -c, c["zz"], list(c.elements()), c.total())
d = Counter(a=3, b=1)
e = Counter(a=1, b=2, c=1)
print(d + e, d - e, d & e, d | e, d == Counter({"a": 3, "b": 1}), Counter("hello") == Counter("olleh"))
print(sorted(Counter("mississippi").items()), Counter("abc").most_common(1), Counter(), dict(Counter("ab")))
tree = defaultdict(lambda: defaultdict(int))
tree["x"]["y"] += 1
tree["x"]["z"] += 2
print({k: dict(v) for k, v in tree.items()}, "q" in tree, tree.get("q"), len(tree))
groups = defaultdict(set)
groups["a"].add(1)
counts = defaultdict(int, {"pre": 5})
counts["new"] += 1
print(dict(groups), dict(counts), counts.default_factory is int, repr(defaultdict(list)))
q = deque()
for i in range(5):
    q.append(i)
q.extendleft([-1, -2])
print(q, q[0], q[-1], len(q), 3 in q, q.count(2), q.index(3))
q.rotate(-2)
print(q, q.popleft(), q.pop(), list(reversed(q)), q.maxlen)
window = deque(maxlen=3)
for x in range(6):
    window.append(x)
    print(list(window), end=" ")
print()
Point = namedtuple("Point", "x y z", defaults=[0])
p = Point(1, 2)
print(p, p._fields, p._field_defaults, Point._make([4, 5, 6]), p._replace(z=9), p == (1, 2, 0), p.x + p.y, hash(p) == hash((1, 2, 0)))
x, y, z = p
print(x, y, z, p[:2], list(p), max(p), p.count(0), sorted([Point(2, 1), Point(1, 5)]), isinstance(p, tuple))
try:
    Point(1, 2, 3, 4)
except TypeError as e:
    print(repr(e).partition("(")[0], e)
try:
    q2 = deque([1])
    q2.remove(7)
except ValueError as e:
    print(repr(e).partition("(")[0], e)
try:
    deque().pop()
except IndexError as e:
    print(repr(e).partition("(")[0], e)
