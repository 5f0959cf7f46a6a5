# Subscripts of two locals (`xs[i]`, `xs[i + 1]`, `xs[j - 1]`, `xs[i] = v`,
# `row[j] += v`) on every kind of object and index: lists packed and wide,
# tuples, strs, dicts, deques, indexes that are bools, floats, negative,
# out of range or past 64 bits, a list shrunk mid-loop, and a walrus that
# rebinds the index inside an augmented store.
from collections import deque


def probe(xs, i):
    out = []
    for op in range(5):
        try:
            if op == 0: out.append(xs[i])
            elif op == 1: out.append(xs[i + 1])
            elif op == 2: out.append(xs[i - 2])
            elif op == 3: xs[i] = "s"; out.append(xs[i])
            else: xs[i] += 1; out.append(xs[i])
        except Exception as e:
            out.append(repr(e).partition("(")[0] + ": " + str(e))
    return " | ".join(map(str, out))


for xs in ([1, 2, 3], [1.5, "a", None], (4, 5, 6), "abc", {0: "z", 1: "y", -1: "w"}, deque([7, 8, 9])):
    for i in (0, 1, 2, -1, -3, 3, True, 2**63 - 1, -2**63) + (("k", 1.0) if type(xs) is dict else ()):
        print(repr(xs)[:9], repr(i), probe(xs if type(xs) is not list else list(xs), i))


def shrink(xs):
    out = []
    for i in range(len(xs)):
        try:
            xs[i] = xs[i] * 2
            out.append(xs[i - 1])
        except IndexError as e:
            out.append(str(e))
        if i == 1:
            xs.pop(); xs.pop()
    return out, xs


print(shrink([1, 2, 3, 4, 5]), shrink(["a", "b", "c", "d"]))


def walrus(row):
    j = 0
    row[j] += (j := 2) + row[j]
    k = 1
    row[k] -= len(row := [7, 8, 9])
    return row, j


def unbound(row):
    if len(row) > 9: j = 0
    row[j] += 1


print(walrus([1, 2, 3, 4]))
try: unbound([1])
except UnboundLocalError as e: print("UnboundLocalError", e)
big = [[0] * 4 for _ in range(4)]
for i in range(4):
    r = big[i]
    for j in range(4): r[j] += i * j; r[j] += big[j][i] + 2**70
print(big)


def tally(words):
    from collections import Counter, defaultdict
    c, d, plain, out = Counter(), defaultdict(list), {"the": 0}, []
    for w in words:
        c[w] += 1
        d[w] += [len(w)]
        try:
            plain[w] += 1
            out.append(plain[w])
        except KeyError as e:
            plain[w] = w
            out.append(repr(e))
        k = len(w)
        plain[k] = plain[k] + 1 if k in plain else 0
    return sorted(c.items()), sorted(d.items()), out, sorted(map(str, plain.items()))


print(tally("the cat and the hat and the bat".split() + ["".join(["h", "at"])]))
