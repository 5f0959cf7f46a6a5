# Tuple and list unpacking, starred targets, nested targets, swaps,
# unpacking in for loops, starred displays and dict unpacking.

a, b = 1, 2
a, b = b, a
print(a, b)
first, *middle, last = range(6)
print(first, middle, last)
*init, tail = "hello"
print(init, tail)
head, *rest = [1]
print(head, rest)
(p, q), r = (1, 2), 3
print(p, q, r)
[x, [y, z]] = ["x", ("y", "z")]
print(x, y, z)
m, n = "ab"
print(m, n)
k1, k2 = {"one": 1, "two": 2}
print(k1, k2)

for i, (name, score) in enumerate([("ann", 90), ("bob", 85)]):
    print(i, name, score)
for key, value in {"a": 1, "b": 2}.items():
    print(key, value)
for first, *others in [(1, 2, 3), (4,), (5, 6)]:
    print(first, others)

print([*range(3), *"ab", *[9]])
print((*[1, 2], 3))
print({**{"a": 1, "b": 2}, "b": 20, **{"c": 3}})
combined = [*[1, 2], *(3, 4)]
print(combined)
s = {*[1, 2], *[2, 3]}
print(sorted(s))
print(*[1, 2, 3])
print(*"abc", sep="-")

values = [1, 2, 3, 4, 5]
lo, *_, hi = values
print(lo, hi, _)
a = b = c = [0]
a.append(1)
print(a, b, c, a is c)
x, y = y, x = 1, 2
print(x, y)
t = 1,
print(t, len(t))
(single,) = [42]
print(single)
