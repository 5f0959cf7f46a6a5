# Classic algorithms as scripts write them: hanoi, binary search, bubble and merge
# sort, a sieve with slice assignment, anagrams.
def hanoi(n, a, b, c, moves):
    if n:
        hanoi(n - 1, a, c, b, moves)
        moves.append((a, c))
        hanoi(n - 1, b, a, c, moves)
    return moves


def bsearch(xs, target):
    lo, hi = 0, len(xs) - 1
    while lo <= hi:
        mid = (lo + hi) // 2
        if xs[mid] == target:
            return mid
        if xs[mid] < target:
            lo = mid + 1
        else:
            hi = mid - 1
    return -1


def bubble(xs):
    xs = list(xs)
    for i in range(len(xs)):
        for j in range(len(xs) - 1 - i):
            if xs[j] > xs[j + 1]:
                tmp = xs[j]
                xs[j] = xs[j + 1]
                xs[j + 1] = tmp
    return xs


def merge_sort(xs):
    if len(xs) <= 1:
        return xs
    mid = len(xs) // 2
    left, right = merge_sort(xs[:mid]), merge_sort(xs[mid:])
    out = []
    while left and right:
        out.append(left.pop(0) if left[0] <= right[0] else right.pop(0))
    return out + left + right


def primes(limit):
    sieve = [True] * (limit + 1)
    sieve[0] = sieve[1] = False
    for i in range(2, int(limit ** 0.5) + 1):
        if sieve[i]:
            for j in range(i * i, limit + 1, i):
                sieve[j] = False
    return [i for i, ok in enumerate(sieve) if ok]


data = [5, 2, 9, 1, 5, 6, -3, 0]
print(len(hanoi(5, "A", "B", "C", [])), hanoi(2, "A", "B", "C", []), bsearch(sorted(data), 6), bsearch(data, 42))
print(bubble(data), merge_sort(data) == sorted(data), primes(50), sum(primes(1000)))
print(["".join(sorted(w)) for w in "listen silent enlist".split()], {w[::-1] for w in ["abc", "cba"]} == {"abc", "cba"})
