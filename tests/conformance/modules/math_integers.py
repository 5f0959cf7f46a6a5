# math integer functions within 64 bits: factorial, gcd and lcm with
# several arguments, comb, perm, isqrt, and floor/ceil/trunc of floats.
import math

print([math.factorial(n) for n in range(8)], math.factorial(20), math.factorial(True))
print(math.gcd(12, 18), math.gcd(-12, 18), math.gcd(0, 0), math.gcd(0, 5), math.gcd(12, 18, 27), math.gcd())
print(math.lcm(4, 6), math.lcm(4, 6, 10), math.lcm(0, 5), math.lcm(), math.lcm(-4, 6), math.gcd(2 ** 40, 6 ** 15))
print(math.comb(5, 2), math.comb(10, 0), math.comb(10, 11), math.comb(60, 30), math.perm(5, 2), math.perm(5), math.perm(3, 5))
print(math.isqrt(0), math.isqrt(99), math.isqrt(2 ** 60), math.isqrt(2 ** 63 - 1), math.lcm(2 ** 62, 3))
rows = [[math.comb(n, k) for k in range(n + 1)] for n in range(7)]
print(rows[-1], sum(rows[-1]))
print(math.floor(-(2 ** 70) / 3), math.ceil(2 ** 70 / 3), math.trunc(-2.0 ** 63), math.floor(-0.5), math.trunc(7.9))
