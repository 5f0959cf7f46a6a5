# expect-error: TypeError: list indices must be integers or slices, not slice
# Lists take item assignment by index only; a slice target is refused.
a = [1, 2, 3]
a[0] = 7
print(a)
a[0:1] = [8, 9]
