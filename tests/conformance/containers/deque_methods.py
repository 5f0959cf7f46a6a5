# collections.deque: maxlen trimming at both ends, extending with itself,
# rotation both ways, searches, insert and remove in the middle, copies,
# and a deque changed while an iterator walks it.
from collections import deque

d = deque([1, 2, 3], maxlen=3)
d.append(4)
print(list(d), d.maxlen)
d.appendleft(0)
print(list(d))
try:
    d.insert(1, 9)
except IndexError as e:
    print("IndexError", e)
d.extend(d)
print(list(d))
d.extendleft([7, 8])
print(list(d))
e = deque()
e.extendleft([1, 2, 3])
print(list(e))
for n in (1, -1, 10, 0, -4):
    e.rotate(n)
    print(n, list(e))
e.extend([2, 9, 2])
print(e.count(2), e.index(2), e.index(2, 2), e.index(9, -2), e.index(2, True))
e.remove(2)
print(list(e))
e.insert(-10, "a")
e.insert(10, "z")
e.insert(3, "m")
print(list(e), e.pop(), e.popleft(), list(e))
c = e.copy()
e.reverse()
print(list(e), list(c), c.maxlen)
e.clear()
print(list(e), e == deque(), c == deque(list(c)))
for pop in (lambda: e.pop(), lambda: e.popleft()):
    try:
        pop()
    except IndexError as err:
        print("IndexError", err)
z = deque(maxlen=0)
z.append(1)
z.extend(range(5))
print(list(z))
g = deque([1, 2, 3])
it = iter(g)
next(it)
g.append(4)
try:
    next(it)
except RuntimeError as err:
    print("RuntimeError", err)
h = deque(range(10), maxlen=4)
h += [10, 11]
print(list(h), deque("abc", 2) == deque("bc"), 3 in h, 11 in h)
r = deque(range(100000))
r.rotate(12345)
print(r[0], r[-1])
