# Dense matrix kernels on lists of lists: triple-loop multiply with index
# arithmetic, a zip-based row-by-column multiply, transpose and a
# Gauss-Jordan style elimination on floats.


def matmul_index(a, b):
    n, m, p = len(a), len(b), len(b[0])
    c = [[0] * p for _ in range(n)]
    for i in range(n):
        ai = a[i]
        ci = c[i]
        for k in range(m):
            aik = ai[k]
            bk = b[k]
            for j in range(p):
                ci[j] += aik * bk[j]
    return c


def matmul_zip(a, b):
    bt = [list(col) for col in zip(*b)]
    return [[sum(x * y for x, y in zip(row, col)) for col in bt] for row in a]


def matmul_naive(a, b):
    n = len(a)
    c = [[0] * n for _ in range(n)]
    for i in range(n):
        for j in range(n):
            s = 0
            for k in range(n):
                s += a[i][k] * b[k][j]
            c[i][j] = s
    return c


def eliminate(m):
    n = len(m)
    m = [row[:] for row in m]
    for col in range(n):
        piv = max(range(col, n), key=lambda r: abs(m[r][col]))
        row = m[col]
        m[col] = m[piv]
        m[piv] = row
        p = m[col][col]
        if p == 0:
            continue
        for r in range(n):
            if r != col:
                f = m[r][col] / p
                for c in range(col, n):
                    m[r][c] -= f * m[col][c]
    return round(sum(m[i][i] for i in range(n)), 6)


N = 70
a = [[(i * j + 1) % 17 - 8 for j in range(N)] for i in range(N)]
b = [[(i + 2 * j) % 13 - 6 for j in range(N)] for i in range(N)]
c1 = matmul_index(a, b)
c2 = matmul_zip(a, b)
c3 = matmul_naive(a, b)
fa = [[float((i * 3 + j * 5) % 23) + (i == j) * 40.0 for j in range(N)] for i in range(N)]
print(c1 == c2 == c3, sum(map(sum, c1)), c1[5][7], eliminate(fa))
