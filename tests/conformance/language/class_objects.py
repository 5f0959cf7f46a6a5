# Many instances in containers, methods as values, class attributes used as
# shared registries, instances compared by identity, __class__, and classes
# created with type().


class Node:
    registry = []

    def __init__(self, value, children=None):
        self.value = value
        self.children = children if children is not None else []
        Node.registry.append(value)

    def add(self, child):
        self.children.append(child)
        return child

    def total(self):
        return self.value + sum(c.total() for c in self.children)

    def depth(self):
        return 1 + max([c.depth() for c in self.children], default=0)

    def walk(self, out):
        out.append(self.value)
        for c in self.children:
            c.walk(out)
        return out


root = Node(1)
a = root.add(Node(2))
b = root.add(Node(3))
a.add(Node(4)).add(Node(5))
b.add(Node(6))
print(root.total(), root.depth(), root.walk([]), Node.registry)

nodes = [Node(i) for i in range(5)]
print([n.value for n in nodes if n.value % 2 == 0])
by_value = {n.value: n for n in nodes}
print(by_value[3].value, by_value[3] is nodes[3], nodes[0] is nodes[1])

bound = [n.total for n in nodes]
print([f() for f in bound])
same_class = nodes[0].__class__
print(same_class is Node, same_class.__name__)


class Vector:
    def __init__(self, *components):
        self.c = list(components)

    def add(self, other):
        return Vector(*[a + b for a, b in zip(self.c, other.c)])

    def scale(self, k):
        return Vector(*[a * k for a in self.c])

    def dot(self, other):
        return sum(a * b for a, b in zip(self.c, other.c))

    def __repr__(self):
        return "Vector" + repr(tuple(self.c))


v = Vector(1, 2, 3)
w = Vector(4, 5, 6)
print(v.add(w), v.scale(2), v.dot(w), v.add(w).scale(0.5))

Dynamic = type("Dynamic", (), {"kind": "made by type", "size": 3})
d = Dynamic()
print(Dynamic.kind, d.size, type(d).__name__, isinstance(d, Dynamic))


class WithDefaults:
    color = "red"
    sizes = [1, 2]

    def __init__(self, color=None):
        if color is not None:
            self.color = color


x, y = WithDefaults(), WithDefaults("blue")
x.sizes.append(3)
print(x.color, y.color, y.sizes, WithDefaults.color)


class Temperature:
    def __init__(self, celsius):
        self.celsius = celsius

    def fahrenheit(self):
        return self.celsius * 9 / 5 + 32

    def __str__(self):
        return str(self.celsius) + "C"

    def __repr__(self):
        return "Temperature(" + str(self.celsius) + ")"


temps = [Temperature(t) for t in [-40, 0, 37.5, 100]]
print(temps)
print([str(t) for t in temps], [t.fahrenheit() for t in temps])
print(str(temps[0]), f"{temps[1]}", f"{temps[2]!r}")
