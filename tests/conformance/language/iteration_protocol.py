# User iterators with __iter__ and __next__: for loops, list(), sum(),
# unpacking, zip, enumerate, and iterators that are their own iterables.


class Countdown:
    def __init__(self, start):
        self.current = start

    def __iter__(self):
        return self

    def __next__(self):
        if self.current <= 0:
            raise StopIteration
        self.current -= 1
        return self.current + 1


for v in Countdown(3):
    print("tick", v)
print(list(Countdown(5)), sum(Countdown(4)), sorted(Countdown(3)))
a, b, c = Countdown(3)
print(a, b, c)
print(list(zip(Countdown(3), "abc")), list(enumerate(Countdown(2))))
print(max(Countdown(6)), min(Countdown(6)), 2 in Countdown(4), 9 in Countdown(4))


class Range2:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return Range2Iter(self.n)


class Range2Iter:
    def __init__(self, n):
        self.i = 0
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.i >= self.n:
            raise StopIteration
        self.i += 1
        return self.i * 2


r = Range2(4)
print(list(r), list(r), [x for x in r if x > 2])
it = iter(r)
print(next(it), next(it), next(it, "d"), next(it, "d"), next(it, "d"))


class Fib:
    def __init__(self, limit):
        self.a = 0
        self.b = 1
        self.limit = limit

    def __iter__(self):
        return self

    def __next__(self):
        if self.a > self.limit:
            raise StopIteration
        value = self.a
        a, b = self.b, self.a + self.b
        self.a = a
        self.b = b
        return value


print(list(Fib(100)))
print("-".join(str(x) for x in Fib(20)))
print(dict(zip("abcde", Fib(10))))

it = iter([1, 2, 3])
print(next(it), list(it), list(it))
try:
    next(iter([]))
except StopIteration:
    print("StopIteration from empty iterator")
words = iter("one two three".split())
for w in words:
    if w == "one":
        print("skipping", next(words))
    else:
        print("word", w)
