# Arbitrary-precision integers: factorials, powers, division and modulo
# with signs, bit operations, mixing with small ints and floats, str/int
# round trips, comparisons across sizes.

f = 1
for i in range(1, 51):
    f *= i
print(f)
print(f // 10 ** 40, f % 1000003, -f // 7, -f % 7, f // -(10 ** 30), f % -(10 ** 20))
big = 2 ** 200
print(big, big - 1, big + big, big * big, big // 3, big % 1000, -big, abs(-big))
print(big >> 190, big << 3 == big * 8, (big - 1) & 0xFFFF, big | 1, big ^ (big - 1), ~big)
print(-big >> 3, -big & 0xFF, (-big) | 5, len(str(big)))
print(divmod(big, 12345678901234567890), divmod(-big, 97), divmod(big, -97))
print(big / 2 ** 190, 2 ** 100 / 3, 10 ** 30 / 10 ** 10, float(big), int(float(2 ** 80)))
print(big == 2.0 ** 200, big > 1e60, big < float("inf"), -big < -1e60, 2 ** 64 == 18446744073709551616)
print(10 ** 20 + 0.5, 2 ** 64 - 2 ** 64, (2 ** 64) // (2 ** 64), 2 ** 64 % 2 ** 32, 3 ** 100 % 2 ** 64)
n = int("123456789" * 5)
print(n, str(n * n), int(str(n)) == n, n // 123456789, hex(n), -n)
print(pow(2, 300, 10 ** 9 + 7), pow(3, 10 ** 5, 1000), pow(-big, 3) < 0, pow(big, 0), pow(2, 64) - 1)
print(sorted([big, -big, 0, 2 ** 64, -(2 ** 63), 2 ** 63]), max(2 ** 70, 2 ** 70 + 1), min(-big, 0))
print(hash(2 ** 61) == hash(2 ** 61), {2 ** 70: "k"}[2 ** 70], 2 ** 70 in {2 ** 70}, (2 ** 70) // 2 ** 69)
fib = [0, 1]
for _ in range(200):
    fib.append(fib[-1] + fib[-2])
print(fib[-1], len(str(fib[-1])), sum(int(d) for d in str(fib[-1])))
print(int("-" + "9" * 25) + 1, int("1" + "0" * 30) - 1, 10 ** 25 // -3, -(10 ** 25) % 3)
