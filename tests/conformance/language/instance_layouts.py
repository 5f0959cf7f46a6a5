# Instance attributes kept by shared layouts: instances of one class built
# in different orders, one diverging mid-loop, more names than a layout
# holds, more orders than a class keeps layouts for, names built at run
# time, attribute sites that see every form in turn, dataclass records,
# and instances held in cycles.
from dataclasses import dataclass


class P:
    def __init__(self, x, y, flip):
        if flip:
            self.y = y
            self.x = x
        else:
            self.x = x
            self.y = y

    def total(self):
        return self.x + self.y


ps = []
for i in range(40):
    p = P(i, 2 * i, i % 3 == 0)
    if i == 17:
        p.z = "extra"
        p.x = -1
    if i == 25:
        p.total = lambda: "shadowed"
    ps.append(p)
print([p.total() for p in ps])
print([(p.x, p.y, getattr(p, "z", None), hasattr(p, "z")) for p in ps[15:20]])
for p in ps:
    p.x += 1
    p.y = p.x * 2
print(sum(p.x + p.y for p in ps), ps[17].z)


class Wide:
    pass


names = [f"n{i}" for i in range(45)]
w = Wide()
for k, n in enumerate(names):
    setattr(w, n, k)
    w.last = k
print([getattr(w, n) for n in names[::7]], w.last, w.n44 if hasattr(w, "n44") else None)
w.n3 = "three"
print(w.n3, getattr(w, "n3"), w.last)


class Orders:
    def read(self):
        return (self.a, self.b, self.c, self.d, self.e, self.f)


def orders(items):
    if len(items) <= 1:
        return [items]
    return [[x] + rest for i, x in enumerate(items) for rest in orders(items[:i] + items[i + 1:])]


keys = ["a", "b", "c", "d", "e", "f"]
objs = []
for perm in orders(keys):
    o = Orders()
    for k, n in enumerate(perm):
        setattr(o, n, k)
    objs.append(o)
sums = [0] * 6
for o in objs:
    for k, v in enumerate(o.read()):
        sums[k] += v
    o.a = o.f + 1
print(len(objs), sums, sum(o.a for o in objs))


class Runtime:
    def __init__(self):
        self.base = 1


r = Runtime()
built = "dyn" + str(7)
setattr(r, built, 70)
r.base += 1
r.after = 3
print(getattr(r, built), r.base, r.after, hasattr(r, "dyn" + "7"), hasattr(r, "dyn8"))
rs = [Runtime() for _ in range(5)]
for i, x in enumerate(rs):
    if i == 2:
        setattr(x, "q" + str(i), i)
    x.base = x.base + i
print([x.base for x in rs], getattr(rs[2], "q2"))


@dataclass
class Rec:
    name: str
    qty: int
    price: float = 1.5


recs = [Rec(f"r{i}", i % 4, i / 2) for i in range(10)]
recs[3].note = "late"
print(recs[3], recs[4] == Rec("r4", 0, 2.0), sorted(recs, key=lambda r: (r.qty, r.name))[:3])


class Node:
    registry = []

    def __init__(self, v):
        self.v = v
        self.me = self
        Node.registry.append(self)


for i in range(30):
    Node(i)
print(sum(n.me.v for n in Node.registry))
Node.registry = []
print(len(Node.registry))
