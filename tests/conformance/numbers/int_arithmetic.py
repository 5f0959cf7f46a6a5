# Integer arithmetic: floor division and modulo signs, true division,
# powers, bitwise operators and shifts, int/bool mixing, 64-bit edges.

pairs = [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 3), (6, 3), (1, 7), (-1, 7)]
for a, b in pairs:
    print(a, b, a // b, a % b, a / b, divmod(a, b), a * b, a - b)
print(2 ** 10, 2 ** 0, 0 ** 0, (-2) ** 3, (-2) ** 4, 2 ** -1, 10 ** -3, (-8) ** -1)
print(5 & 3, 5 | 3, 5 ^ 3, ~5, ~-1, -5 & 0xFF, -5 | 2, -6 ^ 3, 1 << 10, 1024 >> 3, -1024 >> 3, -1 >> 100)
print(True + 1, True * 3, False // 1, True / 2, True << 3, -True, +False, ~True)
m = 2 ** 63 - 1
print(m, m + 1, -m - 1, -m - 2, m * 2, m * m, (m + 1) // 2, -(-m - 1))
print((-m - 1) // -1, (-m - 1) % -1, abs(-m - 1), (m + 1) - 1 == m, m // -1)
print(1 << 63, 1 << 64, (1 << 64) >> 63, 3 << 62, -(1 << 63) >> 1, (2 ** 64 - 1) & m)
print(10 // 3 * 3 + 10 % 3, -10 // 3 * 3 + -10 % 3, 12 / 4, 1 / 3, 2 / 3, 10 / 7)
print(7 // 1.5, 7 % 1.5, -7 // 1.5, -7 % 1.5, 7.5 // -2, 7.5 % -2)
print(1 + 2 * 3 ** 2, (1 + 2) * 3, -2 ** 2, (-2) ** 2, 2 ** 3 ** 2, 100 - 10 - 1, 2 * 3 % 4)
print(0 == -0, 5 == 5.0, 2 ** 53 == 2.0 ** 53, 2 ** 53 + 1 == 2.0 ** 53 + 1, 3 < 3.5 < 4)
print(17 % 5 == 17 - 5 * (17 // 5), -17 % 5 == -17 - 5 * (-17 // 5))
total = 0
for i in range(1, 1001):
    total += i * i if i % 2 else -i
print(total)
print(int(1e15) + 1, 999999999999 * 999999999999, 123456789 * 987654321, -(10 ** 18) // 7)
