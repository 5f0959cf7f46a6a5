# Classes implementing the iterator protocol by hand (__iter__/__next__),
# consumed by for loops, sum(), list() and zip(), and a container class
# reached through small methods.


class Countdown:
    def __init__(self, start):
        self.n = start

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


class Fib:
    def __init__(self, limit):
        self.limit = limit

    def __iter__(self):
        return FibIter(self.limit)


class FibIter:
    def __init__(self, limit):
        self.a = 0
        self.b = 1
        self.limit = limit

    def __iter__(self):
        return self

    def __next__(self):
        if self.a > self.limit:
            raise StopIteration
        a = self.a
        b = self.b
        self.b = a + b
        self.a = b
        return a


class Ring:
    def __init__(self, items):
        self.items = list(items)

    def size(self):
        return len(self.items)

    def at(self, i):
        return self.items[i % len(self.items)]

    def has(self, x):
        return x in self.items


total = 0
for k in range(40):
    for v in Countdown(5000):
        total += v & 7
    total += sum(Fib(10 ** 30)) % 1000
    total += len(list(Countdown(2000)))
ring = Ring(range(37))
hits = 0
for i in range(120000):
    if ring.has(ring.at(i)):
        hits += ring.at(i * 3)
pairs = sum(a * b for a, b in zip(Countdown(30000), Countdown(30000)))
print(total, hits, ring.size(), pairs)
