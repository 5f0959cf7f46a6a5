# Sorts of bare ints and floats, and of items keyed by ints or floats, in
# both directions: stability of equal keys, 0.0 against -0.0, NaN among
# floats, big ints mixed in (the general path), keys that fail or cannot be
# ordered, and list.sort leaving its list usable after an error.
import math

ints = [(i * 7919) % 101 - 50 for i in range(300)]
print(sorted(ints)[:8], sorted(ints, reverse=True)[:8], sorted(ints) == sorted(ints, reverse=True)[::-1])
print(sorted([3, 1, 2, 1 << 70, -(1 << 65), 0])[:3], sorted([True, 2, 0, False, 1]))
zeros = [0.0, -0.0, 1.5, -0.0, 0.0, -1.5]
for rev in (False, True):
    print([math.copysign(1, x) for x in sorted(zeros, reverse=rev)], sorted(zeros, reverse=rev))
nan = float("nan")
print(sorted([3.0, nan, 1.0, 2.0, nan, 0.5]), sorted([2.0, 1.0, nan, 0.0], reverse=True))
words = [f"w{i}" for i in range(40)]
for rev in (False, True):
    print(sorted(words, key=lambda w: int(w[1:]) % 5, reverse=rev)[:12])
    print(sorted(words, key=lambda w: (int(w[1:]) % 3) / 2, reverse=rev)[:12])
pairs = [(i % 4, i) for i in range(30)]
pairs.sort(key=lambda p: -p[0])
print(pairs[:10])
pairs.sort(key=lambda p: p[0] * 1.0, reverse=True)
print(pairs[:10])
objs = [[i] for i in range(6)]
print(sorted(objs, key=lambda o: 0), sorted(objs, key=lambda o: 0.0, reverse=True))
mixed = [3, 1.5, 2, 0.5, -1]
print(sorted(mixed), sorted(mixed, key=lambda x: -x), sorted(mixed, reverse=True))
lst = [5, 3, 9, 1]
try:
    lst.sort(key=lambda x: 1 / (x - 9))
except ZeroDivisionError as e:
    print("key error", e, lst)
try:
    sorted([1, 2, "3"])
except TypeError as e:
    print(e)
try:
    sorted([1.0, None, 2.0], reverse=True)
except TypeError as e:
    print(e)
big = list(range(5000, 0, -1)) + list(range(2500))
big.sort()
print(big[:5], big[-5:], len(big))
fl = [((i * 37) % 1000) / 8 for i in range(3000)]
print(sorted(fl)[:4], sorted(fl, reverse=True)[:4], sorted(fl, key=lambda x: -x)[:4])
zf = [(-0.0 if i % 3 else 0.0) if i % 5 == 0 else (nan if i % 97 == 0 else ((i * 31) % 200) / 4) for i in range(2000)]
for rev in (False, True):
    s = sorted(zf, reverse=rev)
    print([str(x) for x in s[::61]], "".join("-" if math.copysign(1, x) < 0 else "+" for x in s if x == 0)[:60])
