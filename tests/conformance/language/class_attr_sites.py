# Attribute reads through an instance that its class answers (constants,
# methods read apart from a call, built-ins and classes kept as they are),
# at one site in a loop while an instance shadows them, the class rebinds
# them, and other instances and another class share the site.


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
