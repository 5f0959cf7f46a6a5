# << and >> of ints by counts around the machine word's edges: results that
# fit, results that need a big int, signs, in-place forms, bools and big-int
# operands, and the error of a negative count.
values = [0, 1, -1, 3, -3, 5, -7, 2**31 - 1, 2**40 + 7, -(2**40) - 7, 2**61, -(2**61), 2**62 - 1, -(2**62),
          2**62, 2**63 - 1, -(2**63), 2**64 + 1, -(2**70), True, False]
counts = [0, 1, 2, 31, 32, 60, 61, 62, 63, 64, 65, 100, 200, True]
rows = []
for a in values:
    rows.append([(a << b, a >> b) for b in counts])
print(rows)
total = 0
for a in values:
    x = a
    for b in counts[:9]:
        x <<= 1
        x >>= b % 3
        total += x
    total += a >> 1 << 2
print(total, 1 << 60, -1 >> 1000, 1 << 63, -1 << 63, (1 << 62) * 2, 7 >> 2 << 61)
for a, b in [(1, -1), (0, -5), (2**70, -1), (-3, -(2**70))]:
    for op in ("<<", ">>"):
        try:
            print(a << b if op == "<<" else a >> b)
        except ValueError as e:
            print("ValueError", e)
try:
    print(1 << 2.0)
except TypeError as e:
    print("TypeError", e)
