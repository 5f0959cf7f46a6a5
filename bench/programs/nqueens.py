# N-queens by backtracking with sets of attacked columns and diagonals,
# plus a bitmask counter for the same boards.


def solve(n):
    cols, d1, d2 = set(), set(), set()
    count = 0
    first = None
    placed = []

    def place(r):
        nonlocal count, first
        if r == n:
            count += 1
            if first is None:
                first = list(placed)
            return
        for c in range(n):
            if c in cols or (r - c) in d1 or (r + c) in d2:
                continue
            cols.add(c)
            d1.add(r - c)
            d2.add(r + c)
            placed.append(c)
            place(r + 1)
            placed.pop()
            cols.remove(c)
            d1.remove(r - c)
            d2.remove(r + c)

    place(0)
    return count, first


def by_bits(n):
    full = (1 << n) - 1

    def count(cols, left, right):
        if cols == full:
            return 1
        total = 0
        free = full & ~(cols | left | right)
        while free:
            bit = free & -free
            free -= bit
            total += count(cols | bit, ((left | bit) << 1) & full, (right | bit) >> 1)
        return total
    return count(0, 0, 0)


print(solve(9), solve(10)[0], by_bits(9), by_bits(10))
