# Comparisons across int, float, bool and big integers, including NaN,
# infinities and exactness at 2**53, and equality-based containment.

nan = float("nan")
inf = float("inf")
print(1 == 1.0, 1 == True, 0 == False, 2 == 2.0000000000000001, 2 ** 53 + 1 == float(2 ** 53 + 1))
print(2 ** 53 + 1 > float(2 ** 53), 2 ** 53 + 1 < 2.0 ** 53 + 2, 10 ** 400 > inf, -(10 ** 400) < -inf, 10 ** 400 < inf)
print(nan < 1, nan > 1, nan == 1, nan != 1, 1 < nan, max(1, nan), min(nan, 1), nan in [nan])
print(sorted([3, 1.5, True, 2 ** 70, -inf, 0]), 1 < 2.5 < 3 < 10 ** 20)
print([1, 2.0] == [1.0, 2], (1, 2) == (1.0, 2.0), {1: "a"} == {1.0: "a"}, 1 in [1.0], 1.0 in {1})
print(0.1 + 0.2 == 0.3, abs(0.1 + 0.2 - 0.3) < 1e-12, -0.0 == 0.0, -0.0 < 0.0)
print(True > False, True >= 1, False < 0.5, (True, 1) == (1, True))
print(9007199254740993 == 9007199254740992.0, 9007199254740992 == 9007199254740992.0)
print(1e16 == 10 ** 16, 1e23 == 10 ** 23, 0.5 == 1 / 2, 1 / 3 == 0.3333333333333333)
