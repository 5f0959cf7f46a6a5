# Sorting: stability with keys, reverse keeps stability, sort of tuples,
# strings by several keys, sorting in place vs sorted, and large inputs.

people = [("ann", 31, "nyc"), ("bob", 25, "sf"), ("cy", 31, "la"), ("di", 25, "nyc"), ("ed", 40, "sf")]
print(sorted(people, key=lambda p: p[1]))
print(sorted(people, key=lambda p: p[1], reverse=True))
print(sorted(people, key=lambda p: (p[2], -p[1])))
by_city = sorted(people, key=lambda p: p[2])
print([p[0] for p in sorted(by_city, key=lambda p: p[1])])
nums = [(i * 7919) % 1009 for i in range(1000)]
s = sorted(nums)
print(s[:10], s[-5:], s == sorted(s), len(set(nums)))
nums.sort(key=lambda v: (v % 10, v))
print(nums[:12])
words = "Banana apple Cherry date elderberry Fig grape".split()
print(sorted(words), sorted(words, key=lambda w: w.lower()))
print(sorted(words, key=lambda w: (len(w), w.lower())), sorted(words, key=lambda w: w[-1], reverse=True))
floats = [3.5, -1.25, 2.0, float("inf"), -0.0, 0.0, 1e-9, -float("inf")]
print(sorted(floats), sorted(floats, reverse=True))
print(sorted([2 ** 65, -(2 ** 65), 0, 2 ** 64, 1.5]), sorted([True, 2, 0.5, False]))
already = list(range(20))
already.sort(reverse=True)
print(already[:5])
print(sorted("the quick brown fox".split(), key=len), sorted([[3, 1], [2, 9], [3, 0]]))
# Builtin keys: answered per item where they can be, in general otherwise
# (a str with non-ASCII text, an item len refuses, a key that is not quick).
mixed_len = ["ab", [1, 2, 3], (), {"k": 1}, "é€x", {5}, "", (1,), "z" * 70]
print(sorted(mixed_len, key=len), sorted(mixed_len, key=len, reverse=True)[:3])
print(sorted([[3, 1], [0, 9], [5]], key=max), sorted([-3, 2, -1, 0], key=abs))
try:
    sorted(["ab", 5, "c"], key=len)
except TypeError as e:
    print("len key:", e)
