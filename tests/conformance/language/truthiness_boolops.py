# Truthiness of builtin values and the values that and/or/not return.

values = [0, 1, -1, 0.0, 0.5, "", "a", [], [0], (), (0,), {}, {"k": 0},
          set(), {0}, None, True, False, range(0), range(2), b"", b"\x00"]
print([bool(v) for v in values])
print([1 if v else 0 for v in values])
print(0 or "default", "set" or "default", [] or {} or "last")
print(1 and 2, 0 and 2, "a" and "" and "c", [1] and [2])
print(None or 0, not None, not "", not [0])
print(1 or 1 // 0, 0 and 1 // 0)
x = []
result = x or x.append(1) or len(x)
print(result, x)
print(True + True, True * 10, False - 1, sum([True, True, False]))
print(True == 1, False == 0, True is True, 1.0 == True, hash(True) == hash(1))
print([1, 2] == [1, 2] and "eq", "a" < "b" < "c", not (1 > 2))
count = 0
for v in values:
    if v:
        count += 1
print("truthy count", count)
while values and not values[-1]:
    values.pop()
print(len(values))
print(0 == -0.0, bool(float("nan")), bool(-0.0))
