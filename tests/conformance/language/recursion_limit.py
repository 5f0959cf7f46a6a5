# Unbounded recursion raises RecursionError, which can be caught, and the
# program then continues normally, recursing again within the limit.


def down(n):
    return down(n + 1)


def depth_reached():
    try:
        down(0)
    except RecursionError as e:
        return "caught RecursionError"


print(depth_reached())
print(depth_reached())


def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


print(fact(100) % 1000003, fact(20))


def mutual_even(n):
    return True if n == 0 else mutual_odd(n - 1)


def mutual_odd(n):
    return False if n == 0 else mutual_even(n - 1)


print(mutual_even(200), mutual_odd(201))

caught = 0
for _ in range(3):
    try:
        down(0)
    except RecursionError:
        caught += 1
print("caught", caught, "times")


def ackermann(m, n):
    if m == 0:
        return n + 1
    if n == 0:
        return ackermann(m - 1, 1)
    return ackermann(m - 1, ackermann(m, n - 1))


print(ackermann(2, 3))
