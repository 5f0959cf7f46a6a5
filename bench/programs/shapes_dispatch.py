# Polymorphism by duck typing: several shape classes answering the same
# methods, shared methods taken into class bodies, isinstance checks,
# class attributes, __eq__/__hash__, and objects kept in dicts and sets.
import math


def describe(self):
    return f"{self.name}:{self.sides}"


def same_shape(self, other):
    return type(self) is type(other) and self.key() == other.key()


def shape_hash(self):
    return hash(self.key())


class Rect:
    sides = 4
    describe = describe
    __eq__ = same_shape
    __hash__ = shape_hash

    def __init__(self, w, h):
        self.name = "rect"
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h

    def perimeter(self):
        return 2 * (self.w + self.h)

    def key(self):
        return (self.w, self.h)


class Square:
    sides = 4
    describe = describe
    __eq__ = same_shape
    __hash__ = shape_hash

    def __init__(self, s):
        self.name = "square"
        self.s = s

    def area(self):
        return self.s * self.s

    def perimeter(self):
        return 4 * self.s

    def key(self):
        return (self.s,)


class Circle:
    sides = 0
    describe = describe
    __eq__ = same_shape
    __hash__ = shape_hash

    def __init__(self, r):
        self.name = "circle"
        self.r = r

    def area(self):
        return math.pi * self.r * self.r

    def perimeter(self):
        return 2 * math.pi * self.r

    def key(self):
        return (self.r,)


class Triangle:
    sides = 3
    describe = describe
    __eq__ = same_shape
    __hash__ = shape_hash

    def __init__(self, a, b, c):
        self.name = "tri"
        self.a = a
        self.b = b
        self.c = c

    def area(self):
        s = (self.a + self.b + self.c) / 2
        return math.sqrt(max(0.0, s * (s - self.a) * (s - self.b) * (s - self.c)))

    def perimeter(self):
        return self.a + self.b + self.c

    def key(self):
        return (self.a, self.b, self.c)


shapes = []
for i in range(30000):
    k = i % 4
    if k == 0:
        shapes.append(Rect(1 + i % 9, 2 + i % 5))
    elif k == 1:
        shapes.append(Square(1 + i % 7))
    elif k == 2:
        shapes.append(Circle(1 + i % 6))
    else:
        shapes.append(Triangle(3 + i % 4, 4 + i % 3, 5))

area = 0.0
per = 0.0
counts = {}
for _ in range(3):
    for s in shapes:
        area += s.area()
        per += s.perimeter()
        if isinstance(s, (Rect, Square)):
            d = s.describe()
            counts[d] = counts.get(d, 0) + 1
unique = set(shapes)
print(round(area, 3), round(per, 3), sorted(counts.items()), len(unique))
