# `for a, b in zip(...)` / `enumerate(...)` / a list of pairs, unpacked:
# rows kept by the program stay intact, nested loops over the same lists,
# widths that differ from the target, strict errors, big-int counters,
# break, comprehensions, calls from functions and a shadowed `zip`.


def run(xs, ys):
    out = []
    for a, b in zip(xs, ys):
        for c, d in zip(ys, xs):
            out.append((a, b, c, d))
    for i, (a, b) in enumerate(zip(xs, ys), 10):
        out.append(i + a)
    kept = [p for p in zip(xs, ys, "xyz")]
    for i, c in enumerate("héllo"):
        out.append(c * i)
    for i, row in enumerate([[1, 2], [3, 4]]):
        for j, v in enumerate(row, i):
            row[j - i] = v * j
    return out, kept


print(run([1, 2, 3], ["a", "b", "c", "d"]))
pairs = []
for p in zip([1, 2], [3, 4]):
    pairs.append(p)
for k, v in enumerate([[1], [2]], 2**63 - 2):
    v.append(k)
    pairs.append((k, v))
for a, b in zip([1, 2], [3, 4, 5]):
    pairs.append(a - b)
print(pairs)
try:
    for a, b in zip([1, 2], [3], strict=True):
        pass
except ValueError as e:
    print(e)
try:
    for a, b, c in zip([1], [2]):
        pass
except ValueError as e:
    print(e)
try:
    for a, b in zip([1, 2], 5):
        pass
except TypeError as e:
    print(e)
for a, b in zip([1, 2, 3], [4, 5, 6]):
    if a == 2:
        break
print(a, b, [x * y for x, y in zip(range(4), [2.5] * 4)], {i: c for i, c in enumerate("ab")})
print(sum(x * y for x, y in zip([1, 2, 3], (4, 5, 6))), [i for i, _ in enumerate(range(3))])
print([(i, c) for i, c in enumerate("abc", 5)], list(zip("ab", "xyz", "é-")), list(enumerate("")),
      min("hello"), max("hello"), all("ab"), any(""), list(zip("ab", [1, 2], strict=True)))
try:
    for a, b in zip("abc", "de", strict=True):
        pass
except ValueError as e:
    print(e)


pts = [(1, 2), (3, "x"), [4, 5], (6, (7, 8))]
for a, b in pts:
    if a == 1:
        pts.append((a * 10, b))
    pairs.append((a, b))
try:
    for a, b in [(1, 2), (1,)]:
        pass
except ValueError as e:
    print(pairs[-5:], a, b, e)


def zip(*a):
    return [(len(a), len(a))]


for a, b in zip([1], [2], [3]):
    print("shadowed", a, b)
