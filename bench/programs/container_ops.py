# Container primitives: list append and indexing, dict get/set with str and
# int keys, membership tests on dicts and sets, deque ends, set building.
from collections import deque

n = 300000
items = []
for i in range(n):
    items.append(i * 3)
total = 0
for i in range(n):
    total += items[i] + items[-1 - (i % 100)]
print(len(items), total)

ints = {}
for i in range(n):
    ints[i] = i
for i in range(n):
    ints[i] = ints[i] + ints.get(i + 1, 0)
print(len(ints), ints[n // 2])

names = [f"key{i}" for i in range(50000)]
strs = {}
for rep in range(4):
    for s in names:
        strs[s] = strs.get(s, 0) + rep
print(len(strs), strs["key7"])

seen = set(range(0, n, 3))
hits = 0
for i in range(n):
    if i in seen:
        hits += 1
    if i in ints:
        hits += 1
for s in names:
    if s in strs:
        hits += 1
print(hits)

q = deque()
for i in range(n):
    q.append(i)
    if i % 2:
        q.popleft()
print(len(q), q[0], q[-1])
