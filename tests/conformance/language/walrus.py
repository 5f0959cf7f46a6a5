# Assignment expressions in conditions, comprehensions and loops.

data = [4, 8, 15, 16, 23, 42]
if (n := len(data)) > 5:
    print("long list", n)
print([y for x in data if (y := x * 2) > 30])
print(y)
total = 0
values = iter(data)
while (v := next(values, None)) is not None:
    total += v
print(total, v)
print([(w := i * 10, w + 1) for i in range(3)], w)
stack = [1, 2, 3]
while stack and (top := stack.pop()) != 2:
    print("popped", top)
print(stack, top)


def first_long(words):
    for w in words:
        if (size := len(w)) > 4:
            return w, size
    return None


print(first_long(["a", "abcd", "abcdef"]), first_long([]))
print((z := 5) + z, z)
