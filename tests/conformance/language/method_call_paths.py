# Instantiation, attribute reads/rebinds and method calls on instances,
# including the cases that must leave the direct paths.


class P:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def moved(self, dx):
        return P(self.x + dx, self.y)


class Bad:
    def __init__(self):
        return 5


class Deep:
    def __init__(self, n):
        self.child = Deep(n - 1) if n else None


p = P(1, 2)
for i in range(3):
    p = p.moved(i)
    p.y = p.y * 2.5
print(p.x, p.y)

for args in [(1,), (1, 2, 3)]:
    try:
        P(*args)
    except TypeError:
        print("TypeError", len(args))
try:
    Bad()
except TypeError as e:
    print("TypeError:", e)

# An attribute of the instance shadows the method of the class.
q = P(0, 0)
q.moved = lambda d: ("shadowed", d)
print(q.moved(4))

# Names built at run time meet the names the program wrote.
setattr(q, "x" + "", 41)
q.x += 1
print(q.x, getattr(q, "y"))
setattr(q, "dyn" + "amic", 7)
print(q.dynamic)

# Many attributes: past a short namespace.
for k in range(12):
    setattr(q, f"a{k}", k)
print(q.a0 + q.a11, q.x)
q.a5 = "five"
print(q.a5)

try:
    Deep(10000)
except RecursionError as e:
    print("RecursionError")
d = Deep(3)
print(d.child.child.child.child)
