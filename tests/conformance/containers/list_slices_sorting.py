# list slicing, slices rebuilt by concatenation, methods, sorting with
# key/reverse and errors.
# obrix-wording: ValueError 2 is not in list => ValueError list.index(x): x not in list
a = list(range(10))
print(a[2:5], a[:3], a[-3:], a[::3], a[::-2], a[8:2:-2], a[100:], a[-100:1])
b = a[:]
b = b[:2] + ["x"] + b[5:]
print(b)
b = [-1, -2] + b
print(b)
b = b + [99]
print(b)
b = [0 if i % 2 == 0 else v for i, v in enumerate(b)]
print(b)
c = [1, 2, 3]
c = c[:1] + c[2:]
print(c)
c += [4]
c.extend((5, 6))
c.insert(0, 0)
c.insert(-1, 55)
c.insert(100, 7)
print(c, c.index(55), c.count(4), c.pop(), c.pop(0), c)
c.remove(55)
c.reverse()
print(c, c * 2, [0] * 3, 2 * [1])
c.sort()
print(c, sorted([3, 1, 2], reverse=True), sorted(["b", "A", "c"], key=lambda s: s.lower()))
words = ["banana", "Apple", "cherry", "date"]
print(sorted(words), sorted(words, key=len), sorted(words, key=lambda w: w.lower()), sorted(words, key=len, reverse=True))
pairs = [(2, "b"), (1, "z"), (2, "a"), (1, "a")]
print(sorted(pairs), sorted(pairs, key=lambda p: p[1]), sorted(pairs, key=lambda p: (-p[0], p[1])))
print(min(pairs), max(pairs, key=lambda p: p[1]), [x for x in pairs if x[0] == 1])
nums = [5, 3, 8, 1]
nums.sort(key=lambda n: -n)
print(nums, list(reversed(nums)), nums.copy() == nums, nums.copy() is nums)
try:
    [].pop()
except IndexError as e:
    print(repr(e).partition("(")[0], e)
try:
    [1].index(2)
except ValueError as e:
    print(repr(e).partition("(")[0], e)
try:
    [1].remove(2)
except ValueError as e:
    print(repr(e).partition("(")[0], e)
m = [[0] * 3 for _ in range(2)]
m[0][1] = 5
print(m, [row[:] for row in m], list(zip(*m)))
print([1, 2] < [1, 3], [1, 2] < [1, 2, 0], [] == [], [1, [2]] == [1, [2]])
