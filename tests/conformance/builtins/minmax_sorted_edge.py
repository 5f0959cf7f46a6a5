# min, max and sorted: keys, defaults, stability, mixed int and float, ties,
# strings, tuples and reverse with stability.

words = ["pear", "fig", "apple", "kiwi", "date", "banana"]
print(sorted(words), sorted(words, key=len), sorted(words, key=len, reverse=True))
print(min(words), max(words), min(words, key=len), max(words, key=len))
print(min(words, key=lambda w: w[-1]), max(words, key=lambda w: (len(w), w)))
records = [("b", 2), ("a", 2), ("c", 1), ("d", 3), ("e", 1)]
print(sorted(records, key=lambda r: r[1]))
print(sorted(records, key=lambda r: r[1], reverse=True))
print(sorted(records, key=lambda r: (-r[1], r[0])))
nums = [3, 1.5, 2, -7, 2.0, 10 ** 20, -0.5]
print(sorted(nums), min(nums), max(nums), sorted(nums, key=abs))
print(max(1, 1.0), max(1.0, 1), min(0, -0.0), min(-0.0, 0))
print(sorted([[2, 1], [1, 2], [1], [2]]), sorted([(1, "b"), (1, "a")]), sorted(["", "a", "A", " "]))
print(min("b", "a", key=lambda s: s.upper()), max([0, 0, 0], key=lambda v: 1))
print(sorted([True, False, 2, 0]), min([[], [0]]), max("zebra"), sorted("Mississippi"))
x = [5, 3, 8]
y = sorted(x)
print(x, y, x is y)
x.sort(reverse=True)
print(x)
print(sorted(range(10), key=lambda v: v % 3), sorted({3: "c", 1: "a"}.items()))
print(max(range(0, 50, 7)), min(range(5, 10)), max({"a": 9, "b": 1}), min({"a": 9, "b": 1}.values()))


# One list or tuple argument, at module level and in a function (where the
# builtin is reached by name): ties keep the first, NaN first or later,
# signed zeros, mixed kinds, bools, ints past 64 bits, long and empty ones.
def extremes(seq):
    try:
        return min(seq), max(seq)
    except ValueError as e:
        return str(e)


nan = float("nan")
cases = [[3, 9, -2, 9], (7,), [0.0, -0.0], [-0.0, 0.0], [nan, 1.0, 2.0], [1.0, nan, 0.5], [1, 2.5, 2],
         [True, False], [True, 2], [2**63 - 1, -2**63, 5], [2**64, 1], list(range(100, 0, -1)),
         [], (), [1.5, -1.5, 1.5], [[2], [1]], list(range(64)) + [-1], list(range(63)) + [-1]]
for seq in cases:
    print(extremes(seq), (min(seq), max(seq)) if seq else "empty")
grow = [5]
for step in range(70):
    grow.append(step * 37 % 101)
    if step % 10 == 0:
        print(extremes(grow), extremes(tuple(grow)), max(grow), min(grow))
