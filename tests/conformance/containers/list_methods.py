# list methods: append, extend, insert (negative and out-of-range), pop,
# remove, index with bounds, count, reverse, sort, copy and clear.

xs = [3, 1, 4]
xs.append(1)
xs.extend([5, 9])
xs.extend("ab")
xs.extend(range(2))
print(xs)
xs.insert(0, "first")
xs.insert(-1, "before last")
xs.insert(100, "end")
xs.insert(-100, "start")
print(xs)
print(xs.pop(), xs.pop(0), xs.pop(-2), xs)
xs.remove(1)
print(xs, xs.index(4), xs.index(1), xs.count(1), xs.count("zz"))
ys = [5, 2, 8, 2, 9, 2]
print(ys.index(2, 2), ys.index(2, -2), ys.index(8, 0, 3))
ys.reverse()
print(ys)
ys.sort()
print(ys)
ys.sort(reverse=True)
print(ys)
words = ["delta", "Alpha", "charlie", "bravo"]
words.sort(key=lambda w: w.lower())
print(words)
words.sort(key=len, reverse=True)
print(words)
cp = words.copy()
cp.append("echo")
print(len(words), len(cp))
cp.clear()
print(cp, words)
nested = [[1, 2], [3]]
shallow = nested.copy()
shallow[0].append(99)
print(nested, shallow is nested, shallow[0] is nested[0])
stack = []
for i in range(4):
    stack.append(i * i)
while stack:
    print(stack.pop(), end=" ")
print()
lst = [1, 2, 3]
print(lst.sort() is None, lst.append(4), lst.reverse(), lst)
mixed = [(2, "b"), (1, "z"), (2, "a"), (1, "a")]
mixed.sort()
print(mixed)
mixed.sort(key=lambda p: p[1])
print(mixed)
