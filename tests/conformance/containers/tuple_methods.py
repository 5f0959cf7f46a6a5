# obrix-wording: TypeError: unhashable type: 'list' => TypeError: unhashable type: 'tuple'
# tuples: count, index, comparison, hashing, nesting, concatenation,
# repetition, single-element syntax and immutability errors.

t = (1, 2, 3, 2, 1, 2)
print(t.count(2), t.count(9), t.index(3), t.index(2, 2), t.index(1, 1))
print((1, 2) < (1, 3), (1, 2) < (1, 2, 0), (2,) > (1, 9), () < (0,), (1, "a") == (1, "a"))
print((1, 2) + (3,), (0,) * 3, () * 5, 2 * (1, 2), (1,) == (1), (1,) == tuple([1]))
nested = ((1, 2), (3, (4, 5)))
print(nested[1][1][0], len(nested), nested[::-1], hash(nested) == hash(((1, 2), (3, (4, 5)))))
point = (3, 4)
x, y = point
print(x * y, {point: "here"}[(3, 4)], point in {(3, 4), (0, 0)})
print(tuple(), tuple("ab"), tuple(range(3)), tuple({"k": 1}), tuple(reversed((1, 2, 3))))
try:
    t[0] = 9
except TypeError as e:
    print("TypeError:", e)
try:
    (1, 2).index(5)
except ValueError as e:
    print("ValueError:", e)
holder = ([1], [2])
holder[0].append(10)
print(holder)
print(sorted([(2, "b"), (1, "b"), (2, "a")]), max([(1, 9), (2, 0)]), min((5, 3, 8)))
print(repr((1,)), repr(()), repr(((),)), str((1, "x", None)), len((None,)))
try:
    hash(([1], 2))
except TypeError as e:
    print("TypeError:", e)
