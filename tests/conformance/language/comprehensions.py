# List, dict and set comprehensions: filters, nesting, several for clauses,
# comprehension scope, generator expressions consumed by builtins.

squares = [x * x for x in range(10)]
print(squares)
print([x for x in squares if x % 2 == 0 if x > 10])
print([(x, y) for x in range(3) for y in range(x)])
print([[r * c for c in range(4)] for r in range(3)])
matrix = [[1, 2, 3], [4, 5, 6], [7, 8, 9]]
print([row[i] for i in range(3) for row in matrix])
print([[row[i] for row in matrix] for i in range(3)])
print([v for row in matrix for v in row if v % 3])

words = ["apple", "bob", "kayak", "level", "python"]
print({w: len(w) for w in words})
print({w[0]: w for w in words})
print(sorted({len(w) for w in words}))
print({k: v for k, v in zip("abc", range(3)) if v != 1})

x = "outer"
ys = [x for x in range(3)]
print(x, ys)

print(sum(n * n for n in range(101)))
print(max(len(w) for w in words), min(w for w in words if "a" in w))
print(any(w == w[::-1] for w in words), all(len(w) > 2 for w in words))
print(sorted((len(w), w) for w in words))
print(list(c.upper() for c in "abc"))
print(tuple(i for i in range(4)))

pairs = [(i, j) for i in range(4) for j in range(4) if i < j if (i + j) % 2]
print(pairs, len(pairs))

base = 10
print([base + i for i in range(3)])


def scoped(n):
    return [i * n for i in range(n)]


print(scoped(4))
print([[j for j in range(i)] for i in range(4)])
print({i: [j for j in range(i)] for i in range(3)})
print([s for s in (w.strip() for w in [" a ", "b ", "  "]) if s])
print(["even" if i % 2 == 0 else "odd" for i in range(4)])
print(dict((k, k * 2) for k in range(3)))
flat = []
for row in [[1], [2, 3], []]:
    flat += [v * 10 for v in row]
print(flat)
