# User __eq__ and __hash__: equality, inequality derived from __eq__,
# membership in lists, use as dict keys and set elements.


class Key:
    def __init__(self, name, version):
        self.name = name
        self.version = version

    def __eq__(self, other):
        if not isinstance(other, Key):
            return NotImplemented
        return self.name == other.name and self.version == other.version

    def __hash__(self):
        return hash((self.name, self.version))

    def __repr__(self):
        return "Key(" + self.name + "," + str(self.version) + ")"


a = Key("a", 1)
a2 = Key("a", 1)
b = Key("b", 2)
print(a == a2, a != a2, a == b, a != b, a is a2)
print(a == "a", "a" == a, a != 3)
print(a in [b, a2], b in [a], [a, b] == [a2, Key("b", 2)])

d = {a: "first"}
d[a2] = "second"
d[b] = "third"
print(len(d), d[Key("a", 1)], d)

s = {a, a2, b, Key("b", 2)}
print(len(s), sorted(k.name for k in s))
print(Key("c", 3) in s, Key("b", 2) in s)
print((a, 1) == (a2, 1), {a: 1} == {a2: 1})


class Loose:
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return isinstance(other, Loose) and self.v % 10 == other.v % 10

    def __hash__(self):
        return self.v % 10


print(Loose(3) == Loose(13), Loose(3) == Loose(4))
items = [Loose(1), Loose(11), Loose(21), Loose(2)]
uniq = []
for it in items:
    if it not in uniq:
        uniq.append(it)
print([u.v for u in uniq])
print(len({Loose(5), Loose(15), Loose(6)}))
print([Loose(4), Loose(5)].index(Loose(15)), [Loose(1), Loose(11)].count(Loose(21)))


class Plain:
    pass


p, q = Plain(), Plain()
print(p == p, p == q, p != q, p in [q], p in [p])
print(len({p, q, p}))
