# itertools: count, repeat, cycle, islice, chain, pairwise and compress,
# combined with zip, list and next.
import itertools

print(list(itertools.islice(itertools.count(), 5)), list(itertools.islice(itertools.count(10, 3), 4)))
print(list(itertools.islice(itertools.count(1.5, 0.5), 3)), list(itertools.islice(itertools.count(5, -2), 4)))
print(list(itertools.repeat("x", 3)), list(itertools.repeat(1, 0)), list(zip(range(3), itertools.repeat("r"))))
print(list(itertools.islice(itertools.cycle("abc"), 8)), list(itertools.islice(itertools.cycle([]), 3)))
print(list(itertools.islice(range(10), 2, 8, 2)), list(itertools.islice("abcdef", 3)), list(itertools.islice(range(5), None)))
print(list(itertools.islice(range(10), 1, None)), list(itertools.islice(range(10), 0, 10, 4)), list(itertools.islice([], 5)))
print(list(itertools.chain([1, 2], "ab", (3,), range(2))), list(itertools.chain()), list(itertools.chain([[1]], [[2]])))
print(list(itertools.pairwise([1, 2, 3, 4])), list(itertools.pairwise("ab")), list(itertools.pairwise([1])))
print(list(itertools.compress("abcdef", [1, 0, 1, 0, 1, 1])), list(itertools.compress(range(5), [True, False])))
counter = itertools.count(100)
print(next(counter), next(counter), next(counter))
cyc = itertools.cycle([1, 2])
print([next(cyc) for _ in range(5)])
diffs = [b - a for a, b in itertools.pairwise([1, 4, 9, 16, 25])]
print(diffs, sum(itertools.islice(itertools.count(1), 100)))
ch = itertools.chain("xy", [1])
print(next(ch), list(ch))
print([k for k, _ in zip(itertools.count(), "abc")], dict(zip("abc", itertools.count(1))))
