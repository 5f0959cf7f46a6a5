# Integer loops: sieve of Eratosthenes, digit sums, perfect numbers,
# matrix product, running sums and pascal's triangle.

limit = 100
sieve = [True] * (limit + 1)
sieve[0] = sieve[1] = False
for i in range(2, int(limit ** 0.5) + 1):
    if sieve[i]:
        for j in range(i * i, limit + 1, i):
            sieve[j] = False
primes = [i for i, p in enumerate(sieve) if p]
print(len(primes), primes[-5:])


def digit_sum(n):
    total = 0
    while n:
        n, d = divmod(n, 10)
        total += d
    return total


print([digit_sum(v) for v in [0, 9, 1234, 99999, 2 ** 64]])
perfect = [n for n in range(2, 1000) if sum(d for d in range(1, n // 2 + 1) if n % d == 0) == n]
print(perfect)
a = [[1, 2], [3, 4], [5, 6]]
b = [[7, 8, 9], [10, 11, 12]]
product = [[sum(a[i][k] * b[k][j] for k in range(2)) for j in range(3)] for i in range(3)]
print(product)
running = []
acc = 0
for v in range(1, 11):
    acc += v
    running.append(acc)
print(running)
row = [1]
for _ in range(8):
    print(" ".join(str(v) for v in row).center(40).rstrip())
    row = [1] + [row[i] + row[i + 1] for i in range(len(row) - 1)] + [1]
fizz = []
for i in range(1, 16):
    out = ""
    if i % 3 == 0:
        out += "Fizz"
    if i % 5 == 0:
        out += "Buzz"
    fizz.append(out or str(i))
print(",".join(fizz))
n, count = 600851475143, 2
factors = []
while n > 1:
    while n % count == 0:
        factors.append(count)
        n //= count
    count += 1
print(factors)
