# User iterators, self-referencing containers, sorting stability and errors,
# comprehension scope, character classes and integer corners.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1


print(list(Countdown(3)), [x * 2 for x in Countdown(2)], sum(Countdown(4)), sorted(Countdown(3)), max(Countdown(5)))
it = iter([1, 2])
print(next(it), next(it), next(it, "done"))
try:
    next(it)
except StopIteration as e:
    print("stop", repr(e))
a = [1]
a.append(a)
d = {"k": 1}
d["self"] = d
print(a, d, repr(a))
print(sorted([(1, "b"), (0, "z"), (1, "a")]), sorted(["b", "a"], reverse=True), sorted("hello", key=lambda c: (c in "aeiou", c)))
recs = [{"n": "x", "a": 3}, {"n": "y", "a": 1}, {"n": "z", "a": 3}]
print([r["n"] for r in sorted(recs, key=lambda r: r["a"])], [r["n"] for r in sorted(recs, key=lambda r: r["a"], reverse=True)])
try:
    sorted([1, "a"])
except TypeError as e:
    print(repr(e).partition("(")[0], e)
try:
    [3, None].sort()
except TypeError as e:
    print(repr(e).partition("(")[0], e)
x = 10
r = [x for x in range(3)]
print(x, r, [(i, j) for i in range(2) for j in range(i)], {i: [j for j in range(i)] for i in range(3)})
print("٣".isdigit(), "²".isdigit(), "²".isdecimal(), "½".isnumeric(), "abc".isupper(), "ABC1".isupper(), "".isalpha())
print(str(12345678901234567890), -7 // 2, -7 % 2, 7 // -2.0, 2 ** 62 * 4, (2 ** 62 * 4) >> 60, 10 ** 18 * 10 ** 3, -(10 ** 30) // 10 ** 15)
print(hash(1) == hash(1.0), hash("a") == hash("a"), 0.1 + 0.7, 1e308 * 10 == float("inf"), float("nan") == float("nan"), round(1e300), round(-2.5e-3, 4))
nums = [3, 1, 4, 1, 5, 9, 2, 6]
print(nums[::-1][:3], nums[1::2], sorted(set(nums)), [n for n in nums if n % 2], list(filter(lambda n: n > 3, nums)), list(map(lambda n: n ** 2, nums[:3])))
print(dict(sorted({"b": 1, "a": 2}.items())), list(zip(*[(1, "a"), (2, "b")])), list(enumerate(["x", "y"], start=10)))
