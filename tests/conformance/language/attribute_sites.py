# One attribute site meeting instances whose attributes lie in different
# orders or gain attributes, and classes that gain a method.


class A:
    def __init__(self):
        self.x = 1
        self.y = 2

    def who(self):
        return "A"


class B:
    def __init__(self):
        self.y = 20
        self.x = 10
        self.z = 30

    def who(self):
        return "B"


class Wide:
    def __init__(self, n):
        for k in range(n):
            setattr(self, f"a{k}", k)
        self.x = -n

    def who(self):
        return "Wide"


def read_all(objs):
    out = []
    for o in objs:
        out.append((o.x, o.y if hasattr(o, "y") else None, o.who()))
    return out


def bump_all(objs):
    for o in objs:
        o.x = o.x + 100
    return [o.x for o in objs]


objs = [A(), B(), Wide(3), A(), Wide(12), B()]
for _ in range(3):
    print(read_all(objs))
print(bump_all(objs))

# An instance gaining an attribute the site did not see before.
objs[2].y = 99
print(read_all(objs))

# A method added to a class later, then shadowed by an instance attribute.
def extra(self):
    return "extra " + self.who()


A.who2 = extra
a = objs[0]
print([o.who2() for o in objs if isinstance(o, A)])
a.who2 = lambda: "own"
print([o.who2() for o in objs if isinstance(o, A)])
