# Emptying large dicts: pop in insertion order, pop of every other key,
# popitem until empty, and a work queue of inserts and pops.

total = 0
for _ in range(3):
    d = {i: i for i in range(200_000)}
    for k in list(d):
        total += d.pop(k)
    d = {str(i): i for i in range(200_000)}
    for i in range(0, 200_000, 2):
        total += d.pop(str(i))
    while d:
        total += d.popitem()[1]
queue = {}
for i in range(300_000):
    queue[i] = i
    if i % 3 == 2:
        total += queue.pop(i - 2)
print(total, len(queue))
