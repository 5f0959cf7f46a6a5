# A backtracking solver for a 4x4 sudoku and an n-queens counter.

puzzle = [
    [1, 0, 0, 0],
    [0, 0, 3, 0],
    [0, 4, 0, 0],
    [0, 0, 0, 2],
]


def candidates(grid, r, c):
    used = set(grid[r]) | {grid[i][c] for i in range(4)}
    br, bc = r - r % 2, c - c % 2
    used |= {grid[i][j] for i in range(br, br + 2) for j in range(bc, bc + 2)}
    return [v for v in range(1, 5) if v not in used]


def solve(grid):
    for r in range(4):
        for c in range(4):
            if grid[r][c] == 0:
                for v in candidates(grid, r, c):
                    grid[r][c] = v
                    if solve(grid):
                        return True
                grid[r][c] = 0
                return False
    return True


print(solve(puzzle))
for row in puzzle:
    print(row)


def queens(n, row=0, cols=(), diag1=(), diag2=()):
    if row == n:
        return 1
    count = 0
    for c in range(n):
        if c in cols or row + c in diag1 or row - c in diag2:
            continue
        count += queens(n, row + 1, cols + (c,), diag1 + (row + c,), diag2 + (row - c,))
    return count


print([queens(n) for n in range(1, 8)])
