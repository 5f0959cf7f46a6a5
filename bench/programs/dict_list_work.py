# Dict and list work: counting, grouping, lookups, appends and pops.

counts = {}
groups = {}
for i in range(750000):
    key = i % 1009
    counts[key] = counts.get(key, 0) + 1
    if i % 3 == 0:
        groups.setdefault(key % 17, []).append(i)
print(len(counts), sum(counts.values()), max(len(v) for v in groups.values()))

table = {str(i): i for i in range(50000)}
hits = 0
for i in range(0, 500000, 2):
    if str(i % 60000) in table:
        hits += 1
print(hits)

stack = []
for i in range(500000):
    stack.append(i)
    if i % 3 == 0:
        stack.pop()
print(len(stack), stack[-1])
matrix = [[r * c for c in range(200)] for r in range(200)]
print(sum(sum(row) for row in matrix))
