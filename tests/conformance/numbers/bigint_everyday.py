# Big integers: bitwise operators on negatives, modular pow, floored division
# signs, mixed float comparisons, rounding to tens and text forms.
big = 2 ** 100 + 12345
neg = -(3 ** 70)
print(big & 0xFFFF, big | 1, big ^ big, neg & 0xFF, neg | 7, neg ^ -1, ~neg, neg >> 10, neg << 3, big >> 200, -1 << 100)
print(pow(big, 3, 10 ** 9 + 7), pow(neg, 2, 97), pow(3, 200, 2 ** 61 - 1), pow(-2, 101), pow(big, 0), pow(0, 0), (-big) ** 3 % 1000)
print(neg // 7, neg % 7, neg // -7, neg % -7, big // neg, big % neg, divmod(neg, 12345), divmod(big, -99))
print(int(1e300) % 1000, int(-1.5e20), float(big), float(neg), big / neg, neg / 3, big * 0.5, big + 0.5 == float(big))
print(big == 2 ** 100 + 12345.0, 2 ** 53 + 1 > 2.0 ** 53, 2 ** 1000 > 1e300, -(2 ** 1000) < -1e300, 2 ** 64 == 18446744073709551616.0, big < float("inf"))
print(round(big, -10), round(neg, -30), round(123456789, -3), round(-123456789, -3), round(15, -1), round(25, -1), round(-15, -1))
print(int(str(big)) == big, int("-" + "9" * 50) + 1, abs(neg), max(big, neg, 0), min([big, 2 ** 101]), sum([big, neg, 1]), sorted([big, 1, neg]))
print(hex(neg), oct(big), bin(-big)[:20], f"{big:_x}", f"{neg:,}", f"{big:>40}", f"{neg:e}", f"{big:.5g}", len(str(2 ** 10000)))
print(10 ** 30 // 3 * 3 + 10 ** 30 % 3 == 10 ** 30, (10 ** 20) ** 2, -(10 ** 20) * 10 ** 20)
