# Tuples whose leading columns are all ints or all texts: negative and
# extreme ints, texts that share their first bytes, embedded NULs, non-ASCII
# text, ties decided by later columns, shorter tuples, columns of mixed kinds
# and an incomparable pair found past the leading columns.

big = 2 ** 63 - 1
ints = [(v, i) for i, v in enumerate([3, -1, 0, -(2 ** 63), big, -5, 3, 7, -1, big - 1, 0])]
print(sorted(ints), sorted(ints, reverse=True))

texts = ["abcdefgh", "abcdefg", "abcdefghi", "abcdefgh\x00", "abc\x00", "abc", "", "\x00",
         "abcdefghij", "abcdefghia", "abcdefgh\x00\x00z", "zz", "é", "e\u0301", "日本", "abcdefgh",
         "abcdefg\x00", "abcdef", "abcdefgz", "abcdefg\x00\x01", "ab\x00cdefgh"]
pairs = [(t, i) for i, t in enumerate(texts)]
print(sorted(pairs))
print(sorted(pairs, reverse=True))
print([i for _, _, i in sorted([(t, 0, i) for i, t in enumerate(texts)])])

# Both columns fast, ties to the third; keyed too.
rows = [((i * 37) % 5 - 2, "name" + str((i * 11) % 7), i) for i in range(60)]
print(sorted(rows)[:12], sorted(rows, reverse=True)[:6])
print(sorted(rows, key=lambda r: (r[1], r[0]))[:10])
print(sorted(rows, key=lambda r: (r[1] * 3, -r[0]), reverse=True)[:10])

# A short tuple ties with the prefix of a longer one.
print(sorted([(1, "a", 3), (1, "a"), (1,), (0, "b"), (1, "a", 2), ()]))
# A column that is not all one kind ends the fast columns.
print(sorted([(1, 2.5), (1, 2), (0, "x"), (1, True)][:3]), sorted([(1, 2), (1, 1.5), (True, 0), (2 ** 70, 1)]))
print(sorted([("a", 2), ("a", 1.0), ("a", -1), ("b", None)][:3]))
print(sorted([(1, "x", [2]), (1, "x", [1, 5]), (0, "y", None)]))
nan = float("nan")
print(sorted([(1, "a", 2.0), (1, "a", nan), (1, "a", 1.0), (0, "a", nan)]))

for data in ([(1, "a", 1), (1, "a", "x")], [(2, "b", None), (2, "b", 1), (1, "a", 0)]):
    try:
        sorted(data)
    except TypeError as e:
        print("TypeError:", e)
lst = [(1, "a", 3), (1, "a", None), (0, "z", 1)]
try:
    lst.sort()
except TypeError as e:
    print("TypeError:", e, lst)
