# Attribute reads through an instance that its class answers (constants,
# methods read apart from a call), at one site in a loop while an instance
# shadows them, the class rebinds them, other instances and another class
# share the site; and method calls on wide instances (past the scanned
# length) that an instance attribute shadows mid-loop, keywords included.


def helper(self, k=1):
    return ("helper", k)


class A:
    K = 5
    e = "class-e"
    tool = len
    use = helper

    def m(self):
        return "A.m"

    def S(self):
        return "A.S"


class B:
    pad = 0
    K = "bk"

    def m(self):
        return "B.m"


a, b, fresh = A(), B(), A()
out = []
for step in range(14):
    o = b if step % 5 == 4 else fresh if step in (2, 3, 11) else a
    if step == 2:
        fresh.K = "own"
    if step == 6:
        A.K = 6
        A.m = lambda self: "A.m2"
    if step == 8:
        a.m = lambda: "own m"
        a.e = "own-e"
    if step == 10:
        A.K = A
    if step == 12:
        setattr(a, "S", lambda: "own S")
    bound = o.m
    k = o.K
    out.append((step, k if k is not A else "A itself", bound(), o.e if o is not b else "-", o.S() if o is not b else "-"))
print(out)
print(a.tool([1, 2, 3]), a.use(), a.use(k=4), A.use(a, 7))


class Wide:
    def __init__(self, n):
        for i in range(n):
            setattr(self, f"w{i}", i)

    def get(self, i, extra=0):
        return getattr(self, f"w{i}") + extra


for n in (3, 12, 16, 17, 24):
    w = Wide(n)
    got = []
    for step in range(8):
        if step == 3:
            w.get = lambda i, extra=0: -1 - extra
        if step == 5:
            w = Wide(n)
        if step == 6:
            w.w1 = 100
            w.extra = "grown"
        got.append((w.get(1), w.get(2, extra=10), w.get(i=n - 1)))
    print(n, got)
