# A user class with __init__, class attributes, __repr__/__str__/__eq__/__hash__,
# __iter__ and __contains__, methods with defaults, getattr/setattr and errors.
# obrix-wording: TypeError Vec.__init__() missing => TypeError __init__() missing
# obrix-wording: TypeError Vec.norm2() takes => TypeError norm2() takes
class Vec:
    count = 0

    def __init__(self, x, y=0):
        self.x = x
        self.y = y
        Vec.count += 1

    def __repr__(self):
        return f"Vec({self.x!r}, {self.y!r})"

    def __str__(self):
        return f"<{self.x}, {self.y}>"

    def __eq__(self, other):
        if not isinstance(other, Vec):
            return NotImplemented
        return self.x == other.x and self.y == other.y

    def __hash__(self):
        return hash((self.x, self.y))

    def __iter__(self):
        return iter([self.x, self.y])

    def __contains__(self, v):
        return v == self.x or v == self.y

    def norm2(self):
        return self.x * self.x + self.y * self.y

    def scaled(self, k=2):
        return Vec(self.x * k, self.y * k)


a, b = Vec(1, 2), Vec(1, 2)
print(a, repr(a), str(a), [a], {"k": a}, (a,), f"{a}", f"{a!r}")
print(a == b, a != b, a is b, a == 3, hash(a) == hash(b), len({a, b}), list(a), 2 in a, 5 in a)
x, y = a
print(x, y, a.norm2(), a.scaled(), a.scaled(k=3), Vec.count, a.count, sorted([3, 1]), max(a))
print(type(a).__name__, isinstance(a, Vec), getattr(a, "x"), getattr(a, "z", "none"), hasattr(a, "y"))
setattr(a, "z", 9)
print(a.z)
print(a.norm2(), [v.norm2() for v in [a, Vec(3, 4)]], sum(Vec(i).x for i in range(4)))
try:
    a.missing
except AttributeError as e:
    print(repr(e).partition("(")[0], e)
try:
    Vec()
except TypeError as e:
    print(repr(e).partition("(")[0], e)
try:
    a.norm2(1)
except TypeError as e:
    print(repr(e).partition("(")[0], e)
