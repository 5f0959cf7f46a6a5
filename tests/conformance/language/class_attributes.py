# Class attributes shadowed by instance ones, functions called through the class,
# bound methods seeing later changes, type(self) and __class__ names.
class Shape:
    sides = 0
    names = ["zero", "one", "two", "three", "four"]

    def __init__(self, size):
        self.size = size

    def describe(self):
        return f"{type(self).__name__}({self.size}) with {self.sides} sides: {self.names[self.sides]}"

    def helper(x):
        return x * 2

    def area(self):
        return self.size * self.size

    def __repr__(self):
        return f"{self.__class__.__name__}<{self.size}>"


s = Shape(3)
s.sides = 4
print(s.describe(), Shape.helper(5), Shape.area(s), Shape.sides, s.__class__ is Shape, repr(s))
Shape.sides = 2
t = Shape(1)
print(t.describe(), s.sides, t.sides, getattr(Shape, "sides"), hasattr(t, "area"))
method = s.describe
s.size = 10
print(method(), [sh.area() for sh in (s, t)], sorted([s, t], key=lambda o: o.area()))
print(Shape.__name__, isinstance(Shape, type), s.__class__.__name__)
