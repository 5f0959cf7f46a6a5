# list.sort: NaN placement as CPython leaves it, stability under reverse,
# keys called once each, errors from keys and from incomparable items, and a
# key that changes the list being sorted.
nan = float("nan")
for data in ([3.5, nan, 1.0, 2.0], [nan, 2.0, 1.0], [1.0, nan, 0.5, nan, -1.0, 3.0, 2.0]):
    a = list(data)
    a.sort()
    b = list(data)
    b.sort(reverse=True)
    print(a, b)
recs = [(i % 4, i) for i in range(12)]
recs.sort(key=lambda r: r[0], reverse=True)
print(recs)
calls = []
def key(x):
    calls.append(x)
    return -x
vals = [3, 1, 2]
vals.sort(key=key)
print(vals, calls)
def bad(x):
    if x == 1:
        raise KeyError(x)
    return x
vals = [3, 2, 1, 0]
try:
    vals.sort(key=bad)
except KeyError as e:
    print("key failed", e, vals)
for data in ([1, "a"], ["b", 2, 1], [(1, "x"), (1, 2)], [[1, "a"], [1, 2]]):
    try:
        data.sort()
    except TypeError as e:
        print(e, sorted([str(x) for x in data]))
grow = [5, 4, 3]
def appender(x):
    grow.append(x)
    return x
try:
    grow.sort(key=appender)
except ValueError as e:
    print(e, grow)
seen = []
spy = [2, 1]
spy.sort(key=lambda x: (seen.append(list(spy)), x)[1])
print(spy, seen)
big = [(i * 7919) % 10007 for i in range(20000)]
big.sort(reverse=True)
ok = True
for i in range(len(big) - 1):
    ok = ok and big[i] >= big[i + 1]
print(big[:3], big[-3:], ok)
words = ["b" + str(i % 97) for i in range(500)]
words.sort(key=len)
print(words[:5], words[-3:])
