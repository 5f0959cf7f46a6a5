# `m[i][j]` and `m[i][j] = v` of two locals over lists of lists and their
# neighbours: rows that are tuples, strs, dicts or ranges, negative and out
# of range indices, a store into a tuple row, a row that is the outer list
# itself, a row replaced while a loop reads it, and three levels deep.


def run(m, n, k):
    out = []
    for i in range(n):
        for j in range(k):
            out.append(m[i][j])
    return out


def store(m, i, j, v):
    m[i][j] = v
    return m[i][j]


def probe(m, i, j):
    try:
        return m[i][j]
    except IndexError as e:
        return f"IndexError: {e}"
    except KeyError as e:
        return f"KeyError: {e}"


grid = [[r * 10 + c for c in range(4)] for r in range(3)]
print(run(grid, 3, 4), store(grid, 1, 2, "x"), store(grid, -1, -1, 9.5), grid)
rows = [(1, 2, 3), "abc", {0: "zero", 1: "one", 2: "two"}, range(5, 8), [None, [1, 2], 3.0]]
print(run(rows, 5, 3))
for i, j in [(0, 3), (1, -4), (2, 7), (5, 0), (-6, 0), (3, 3), (0, -3), (2, -1)]:
    print(i, j, probe(rows, i, j))
for i, j in [(0, 0), (1, 0)]:
    try:
        store(rows, i, j, 0)
    except TypeError as e:
        print(e)
print(store(rows, 2, 9, "nine"), rows[2])
me = [0, 1]
me.append(me)
i, j = 2, 2
print(me[i][j][i][0], store(me, 2, 0, "self"), me[0])
cube = [[[a * 100 + b * 10 + c for c in range(3)] for b in range(3)] for a in range(3)]
a, b, c = 2, 1, 0
print(cube[a][b][c], cube[b][a][c], cube[-1][-1][-1])
cube[a][b][c] = "set"
print(cube[2][1])
acc = 0
data = [[1, 2], [3, 4]]
for i in range(2):
    for j in range(2):
        acc += data[i][j]
        data[1 - i] = [10, 20]
print(acc, data)
