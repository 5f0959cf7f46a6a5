# expect-error: NotImplementedError: matrix multiplication (@) is not supported
a = [[1, 0], [0, 1]]
print("before")
print(a @ a)
