# set and frozenset: add, discard, remove, pop of a one-element set, update
# by operators, algebra by methods and operators, subset tests, comprehension.
# Sets are printed sorted so that iteration order does not matter.

s = {3, 1, 2}
s.add(4)
s.add(1)
s.discard(10)
s.discard(3)
s.remove(2)
print(sorted(s), len(s), 4 in s, 3 in s)
a = {1, 2, 3, 4}
b = {3, 4, 5}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(b - a), sorted(a ^ b))
print(sorted(a.union([9])), sorted(a.intersection(range(4))), sorted(a.difference([1, 2])), sorted(a.symmetric_difference(b)))
print(a.issubset(range(10)), {1, 2} <= a, {1, 2} < a, a < a, a <= a, a >= {1}, a > a, a.issuperset([1, 2]), a.isdisjoint({7}))
c = set("hello")
c.update("world")
c.update(["!"])
print(sorted(c))
c &= set("lower")
print(sorted(c))
c -= {"l"}
print(sorted(c))
c ^= {"o", "z"}
print(sorted(c))
one = {42}
print(one.pop(), one, len(one))
f = frozenset([1, 2, 2, 3])
print(sorted(f), len(f), 2 in f, sorted(f | {9}), type(f | {9}).__name__, type({9} | f).__name__)
print(f == {1, 2, 3}, {frozenset([1]): "fs key"}[frozenset([1])], sorted(frozenset("ab").union("c")))
print(sorted({x % 4 for x in range(20)}), sorted({c.lower() for c in "HeLLo"}), set() == set(), {1} != {1.0})
cp = a.copy()
cp.clear()
print(cp, sorted(a), set(), repr(set()), repr(frozenset()))
print(sorted({(1, 2), (1, 2), (2, 1)}), len({"a", "a", "b"}), sorted({True, 1, 0, False}))
print(repr({1}), repr({5}), repr(frozenset({7})))
s2 = {1, 2}
s2 |= {3}
s2 &= {2, 3, 4}
s2 -= {9}
s2 ^= {5}
print(sorted(s2))
