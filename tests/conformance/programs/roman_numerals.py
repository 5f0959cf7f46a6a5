# Roman numeral conversion both ways with validation, round trips and
# sorting by value.

VALUES = [(1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
          (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")]
SYMBOLS = {"I": 1, "V": 5, "X": 10, "L": 50, "C": 100, "D": 500, "M": 1000}


def to_roman(n):
    if not 0 < n < 4000:
        raise ValueError(f"out of range: {n}")
    out = []
    for value, sym in VALUES:
        count, n = divmod(n, value)
        out.append(sym * count)
    return "".join(out)


def from_roman(text):
    total = 0
    prev = 0
    for ch in reversed(text.upper()):
        if ch not in SYMBOLS:
            raise ValueError(f"bad numeral {ch!r}")
        v = SYMBOLS[ch]
        total += -v if v < prev else v
        prev = max(prev, v)
    if to_roman(total) != text.upper():
        raise ValueError(f"non-canonical {text!r}")
    return total


for n in [1, 4, 9, 14, 40, 90, 400, 1994, 2024, 3999]:
    print(n, to_roman(n), from_roman(to_roman(n)))
print(all(from_roman(to_roman(n)) == n for n in range(1, 4000)))
for bad in ["IIII", "ABC", "mcmxciv", "VX", 0, 4000]:
    try:
        print(bad, from_roman(bad) if isinstance(bad, str) else to_roman(bad))
    except ValueError as e:
        print(bad, "->", e)
print(sorted(["X", "IX", "MM", "IV", "C"], key=from_roman))
