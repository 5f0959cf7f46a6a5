# collections.deque: both ends, maxlen, rotate, extendleft, indexing,
# membership, equality, count, remove, reverse and repr.
from collections import deque

d = deque([1, 2, 3])
d.append(4)
d.appendleft(0)
print(d, len(d), d[0], d[-1], 3 in d)
print(d.pop(), d.popleft(), d)
d.extend([5, 6])
d.extendleft([-1, -2])
print(d)
d.rotate(2)
print(d)
d.rotate(-3)
print(d)
bounded = deque(maxlen=3)
for i in range(6):
    bounded.append(i)
print(bounded, bounded.maxlen)
bounded.appendleft(99)
print(bounded)
print(deque("abc") == deque("abc"), deque([1]) == [1], list(deque(range(4))), deque())
dd = deque([1, 2, 1, 3])
dd.remove(1)
print(dd, dd.count(1), dd.index(3))
dd.reverse()
print(dd, list(reversed(dd)))
dd.clear()
print(dd, len(dd))
window = deque(maxlen=3)
sums = []
for v in [1, 2, 3, 4, 5, 6]:
    window.append(v)
    sums.append(sum(window))
print(sums)
q = deque()
q.append("a")
q.append("b")
print(q.popleft(), q.popleft(), len(q))
dq = deque([1, 2, 3])
dq[1] = 20
print(dq, dq.copy(), deque([1, 2], maxlen=5))
