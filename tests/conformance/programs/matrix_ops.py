# Matrix operations on lists of lists: multiplication, transpose,
# determinant by elimination with exact ints and floats, identity checks.


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def transpose(m):
    return [list(row) for row in zip(*m)]


def identity(n):
    return [[1 if i == j else 0 for j in range(n)] for i in range(n)]


def det(m):
    m = [row[:] for row in m]
    n = len(m)
    sign = 1
    result = 1.0
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        if m[pivot][col] == 0:
            return 0.0
        if pivot != col:
            row = m[col]
            m[col] = m[pivot]
            m[pivot] = row
            sign = -sign
        result *= m[col][col]
        for r in range(col + 1, n):
            factor = m[r][col] / m[col][col]
            for c in range(col, n):
                m[r][c] -= factor * m[col][c]
    return sign * result


def mat_pow(m, e):
    result = identity(len(m))
    while e:
        if e & 1:
            result = matmul(result, m)
        m = matmul(m, m)
        e >>= 1
    return result


a = [[1, 2, 3], [4, 5, 6]]
b = [[7, 8], [9, 10], [11, 12]]
print(matmul(a, b), transpose(a), matmul(identity(2), matmul(a, b)) == matmul(a, b))
print(det([[2, 0], [0, 3]]), det([[1, 2], [2, 4]]), round(det([[4, 3, 2], [1, 5, 7], [2, 8, 1]]), 9))
fib_m = mat_pow([[1, 1], [1, 0]], 90)
print(fib_m[0][1], mat_pow([[2, 0], [0, 3]], 10))
print("\n".join(" ".join(f"{v:4}" for v in row) for row in matmul(b, a)))
