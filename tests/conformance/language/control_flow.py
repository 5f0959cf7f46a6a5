# if/elif/else chains, while/else, for/else, break/continue, nested loops,
# conditional expressions and chained comparisons.


def classify(n):
    if n < 0:
        return "negative"
    elif n == 0:
        return "zero"
    elif n < 10:
        return "small"
    else:
        return "large"


for n in [-5, 0, 3, 10, 99]:
    print(n, classify(n))

i = 0
while i < 5:
    i += 1
    if i == 2:
        continue
    if i == 4:
        break
    print("while", i)
else:
    print("while-else not reached")

j = 0
while j < 3:
    j += 1
else:
    print("while-else reached", j)

for x in range(3):
    pass
else:
    print("for-else reached", x)

for x in range(10):
    if x * x > 20:
        print("found", x)
        break
else:
    print("for-else not reached")

pairs = []
for a in range(4):
    for b in range(4):
        if b > a:
            break
        if (a + b) % 2:
            continue
        pairs.append((a, b))
print(pairs)

for v in [1, 5, 10, 15]:
    print(v, "even" if v % 2 == 0 else "odd", 1 < v <= 10, 0 < v < 3 < 100)

x = 7
print(1 < x < 10 > 5, x == 7 != 8, not x, not not x)
print((x > 3) + (x > 5) + (x > 100))

n = 27
steps = 0
while n != 1:
    n = n // 2 if n % 2 == 0 else 3 * n + 1
    steps += 1
print("collatz steps", steps)

found = None
for row in [[1, 2], [3, 4], [5, 6]]:
    for item in row:
        if item == 4:
            found = item
            break
    if found is not None:
        break
print("nested found", found)
