# `x in list` and `not in` over every kind of item against int, bool,
# float, big int and str probes; user __eq__ reached only for its own
# items, one that shrinks the list mid-scan, and lists past a few items.


class Eq:
    calls = 0

    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        Eq.calls += 1
        return other == self.v


class Shrink:
    def __init__(self, owner):
        self.owner = owner

    def __eq__(self, other):
        self.owner.clear()
        return False


big = 10 ** 20
items = [0, 1, -5, True, 2.0, big, "7", None, (3,), Eq(9)]
probes = [0, 1, 2, 3, 7, 9, -5, False, True, 2.0, 1.0, big, big + 1, -(2 ** 63), 2 ** 63, "7", None, (3,)]
print([p in items for p in probes])
print([p not in items[:6] for p in probes], Eq.calls)
packed = list(range(-40, 40, 3))
print([k in packed for k in (-40, -39, -1, 2, 38, 39, 40, True, False, 2 ** 62)])
print([k in [False, True] for k in (0, 1, 2, 0.0, 1.0)], [k in [0, 1] for k in (False, True)])
s = []
s.extend([1, 2, Shrink(s), 3])
print(3 in s, s, 5 in [Eq(5)], Eq.calls)
