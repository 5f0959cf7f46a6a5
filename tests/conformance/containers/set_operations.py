# set and frozenset operators, methods, in-place forms and errors.
a = {1, 2, 3, 4}
b = {3, 4, 5}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b), a <= b, {3} < b, a >= {1}, a.isdisjoint({9}))
print(sorted(a.union([7, 8])), sorted(a.intersection(b)), sorted(a.difference(b)), sorted(a.symmetric_difference(b)))
print(a.issubset(range(10)), a.issuperset([1, 2]), len(a), 3 in a, 9 not in a)
s = set()
s.add(1)
s.add(1)
s.update([2, 3])
s.update({4})
s.discard(9)
s.remove(1)
print(sorted(s), s.pop() in {2, 3, 4}, len(s))
f = frozenset([1, 2])
print(f, f | {3}, type(f | {3}).__name__, type({3} | f).__name__, frozenset() == set(), hash(f) == hash(frozenset([2, 1])))
print(set("hello") == {"h", "e", "l", "o"}, sorted({x % 3 for x in range(10)}), set(), frozenset())
try:
    s.remove(42)
except KeyError as e:
    print(repr(e).partition("(")[0], e)
try:
    set().pop()
except KeyError as e:
    print(repr(e).partition("(")[0], e)
print({1, 2} == {2, 1}, {1} != {1.0}, {True, 1, 1.0}, sorted({(1, 2), (0, 5)}))
t = {1, 2, 3}
t -= {1}
t |= {9}
t &= {2, 9}
t ^= {2, 4}
print(sorted(t))
print(repr({"x"}), repr(frozenset({"y"})), str(set([5])))
