# Class bodies, instances and a dict display: run under valgrind, whose
# report of any read of uninitialised memory fails the test.
class Point:
    kind = "point"
    scale = 2

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def norm(self):
        return abs(self.x) + abs(self.y)


class Named:
    label = "named"

    def __init__(self, x, y):
        self.p = Point(x, y)

    def norm(self):
        return self.p.norm()


d = {"a": 1, "b": [Point(1, 2)], 3: Named(3, -4)}
print(Point.kind, Named.label, d["b"][0].norm(), d[3].norm(), sorted(k for k in d if isinstance(k, str)))
