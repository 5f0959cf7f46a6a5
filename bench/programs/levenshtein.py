# Edit distances between many word pairs by dynamic programming over two
# rows, plus longest common subsequence on a full table of lists.


def levenshtein(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cost = 0 if ca == cb else 1
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost))
        prev = cur
    return prev[-1]


def lcs(a, b):
    n, m = len(a), len(b)
    t = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            if a[i - 1] == b[j - 1]:
                t[i][j] = t[i - 1][j - 1] + 1
            else:
                t[i][j] = max(t[i - 1][j], t[i][j - 1])
    return t[n][m]


BASE = ["kitten", "sitting", "interpreter", "compiler", "benchmark", "transaction",
        "workspace", "snapshot", "recursion", "generator", "dictionary", "attribute"]
words = [w + w[::-1][: i % 5] for i, w in enumerate(BASE * 4)]
total = 0
for a in words:
    for b in words:
        total += levenshtein(a, b)
common = sum(lcs(a * 3, b * 3) for a in BASE for b in BASE[:6])
print(total, common)
