# Mixed int/float arithmetic: promotion, true division always float, float
# floor division and modulo, powers giving floats, and accumulation.

print(1 + 1.0, 3 * 0.5, 7 / 2, 8 / 2, type(8 / 2).__name__, 7 // 2.0, 7 % 2.5, 2 ** 0.5, 4 ** 0.5)
print(10 - 0.1, 0.1 * 3, 1 - 1.0, -3 * -1.5, 1e3 + 1, 2 ** 1000 * 0.0, 2 ** 60 + 0.5)
print((2 ** 62) * 1.0, 3 / 2 ** 70, 2 ** 70 / 4.0, 1.5 // 1, 1.5 % 1, -1.5 // 1, -0.0 * 5, 0.0 * -5)
print(9 ** 0.5, 8 ** (1 / 3), (-8) ** 2.0, 2 ** -2.0, 0.5 ** 2, 10.0 ** -2, 1.1 ** 10)
items = [("a", 3, 1.25), ("b", 2, 0.5), ("c", 7, 3.0)]
subtotal = sum(qty * price for _, qty, price in items)
tax = subtotal * 0.08
print(subtotal, tax, round(subtotal + tax, 2), round(tax, 3))
mean = sum([1, 2, 3, 4]) / 4
var = sum((x - mean) ** 2 for x in [1, 2, 3, 4]) / 4
print(mean, var, var ** 0.5)
c = 0
for i in range(1, 20):
    c += 1 / i
print(c, round(c, 6), int(c * 1000))
celsius = [-40, 0, 37, 100]
print([c * 9 / 5 + 32 for c in celsius], [(f - 32) * 5 / 9 for f in [-40, 32, 212]])
