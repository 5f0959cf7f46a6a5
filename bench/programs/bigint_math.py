# Big integer arithmetic: factorials, powers, Fibonacci and digit sums
# (results stay under CPython's 4300-digit text conversion limit).

total = 0
for n in range(200, 1400):
    f = 1
    for i in range(2, n):
        f *= i
    total += f % 1000003
print(total)
a, b = 0, 1
for _ in range(20000):
    a, b = b, a + b
print(len(str(a)), a % 1000000007)
acc = 0
for k in range(6000):
    acc ^= pow(3, 5000 + k, 10 ** 40 + 151)
print(acc % 999983, len(str(2 ** 13000)), sum(int(d) for d in str(7 ** 4000)))
