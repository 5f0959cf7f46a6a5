# Loops with int arithmetic: Collatz chain lengths and a digit-sum sweep.


def collatz_len(n):
    steps = 0
    while n != 1:
        if n % 2 == 0:
            n = n // 2
        else:
            n = 3 * n + 1
        steps += 1
    return steps


best, best_n = 0, 0
for i in range(1, 60000):
    s = collatz_len(i)
    if s > best:
        best, best_n = s, i
print(best_n, best)

total = 0
for i in range(400000):
    x = i
    while x:
        total += x % 10
        x //= 10
print(total)
