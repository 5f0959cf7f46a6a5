# math integer functions: factorial, gcd and lcm with several arguments,
# comb, perm, isqrt, and their results on big numbers.
import math

print([math.factorial(n) for n in range(8)], math.factorial(30), len(str(math.factorial(200))))
print(math.gcd(12, 18), math.gcd(-12, 18), math.gcd(0, 0), math.gcd(0, 5), math.gcd(12, 18, 27), math.gcd())
print(math.lcm(4, 6), math.lcm(4, 6, 10), math.lcm(0, 5), math.lcm(), math.lcm(-4, 6), math.gcd(2 ** 100, 6 ** 50))
print(math.comb(5, 2), math.comb(10, 0), math.comb(10, 11), math.comb(100, 50), math.perm(5, 2), math.perm(5), math.perm(3, 5))
print(math.isqrt(0), math.isqrt(99), math.isqrt(2 ** 100), math.isqrt(10 ** 40 - 1))
rows = [[math.comb(n, k) for k in range(n + 1)] for n in range(7)]
print(rows[-1], sum(rows[-1]))
print(math.floor(-(2 ** 70) / 3), math.ceil(2 ** 70 / 3), math.trunc(2 ** 80))
