# Sorting: random, sorted, reversed and nearly sorted inputs of ints,
# floats, strings and tuples, with and without a key.

n = 60000
rand = [(i * 2654435761) % 1000003 for i in range(n)]
ups = list(range(n))
downs = list(range(n, 0, -1))
nearly = list(range(n))
for i in range(0, n, 97):
    j = (i * 7919) % n
    t = nearly[i]
    nearly[i] = nearly[j]
    nearly[j] = t

total = 0
for data in (rand, ups, downs, nearly):
    for _ in range(3):
        s = sorted(data)
        total += s[0] + s[-1] + s[len(s) // 2]
        s = sorted(data, reverse=True)
        total += s[1]
print(total)

floats = [x / 7.0 for x in rand]
fs = sorted(floats)
print(fs[0], fs[-1], sorted(floats, reverse=True)[3])

words = ["k" + str(x) for x in rand]
ws = sorted(words)
print(ws[0], ws[-1], sorted(words[::-1])[10])
wk = sorted(words, key=len)
print(wk[0], wk[-1])

pairs = [(x % 100, x) for x in rand]
ps = sorted(pairs)
print(ps[0], ps[-1])
pk = sorted(pairs, key=lambda p: p[1] % 1000)
print(pk[0], pk[-1])

mixed = sorted(rand, key=lambda x: -x)
print(mixed[0], mixed[-1])
lst = list(rand)
lst.sort(key=lambda x: x % 1000, reverse=True)
print(lst[0], lst[-1])
