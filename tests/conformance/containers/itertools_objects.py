# itertools objects stepped by hand: count with int, float and big steps,
# repeat counting down, pairwise and compress stopping with either input,
# islice skipping and stopping, chain opening sources lazily, cycle replay.
import itertools

c = itertools.count(5, 2)
print(next(c), next(c), next(c))
f = itertools.count(1.5, 0.25)
print([next(f) for _ in range(3)])
b = itertools.count(2 ** 64 - 1)
print(next(b), next(b))
r = itertools.repeat("x", 3)
print(next(r), list(r), list(r), list(itertools.repeat(1, -5)))
pw = itertools.pairwise("abcd")
print(next(pw), list(pw), list(pw), list(itertools.pairwise([1])))
cp = itertools.compress(range(10), [1, 0, 1, 1])
print(list(cp), list(itertools.compress("ab", [1, 1, 1, 1])))
src = iter(range(20))
sl = itertools.islice(src, 2, 12, 3)
print(list(sl), next(src))
print(list(itertools.islice("abcdef", 4)), list(itertools.islice("abcdef", 2, None)), list(itertools.islice([], 3)))
print(list(itertools.islice(range(10), 5, 3)), list(itertools.islice(range(10), 0, 10, 4)))
ch = itertools.chain([1, 2], "ab", (), range(2))
print(next(ch), list(ch), list(ch))
lazy = itertools.chain([1], 5)
print(next(lazy))
try:
    next(lazy)
except TypeError as e:
    print("TypeError", e)
cy = itertools.cycle("ab")
print([next(cy) for _ in range(5)], list(itertools.cycle([])))
for bad in (lambda: itertools.islice([], -1), lambda: itertools.islice([], 0, 5, 0), lambda: itertools.count("a")):
    try:
        bad()
    except (TypeError, ValueError) as e:
        print(repr(e).partition("(")[0], e)
