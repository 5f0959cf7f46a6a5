# `for` over instances whose class defines __next__ in Python: how the loop
# ends (StopIteration from the method, from a call it makes, from inside
# its except block), other exceptions, the method replaced on the class
# mid-loop or shadowed on the instance (ignored: dunders come from the
# class), defaults and closures as __next__, break, nesting, and the
# recursion limit reached through __next__.


class Count:
    def __init__(self, n, how="raise"):
        self.i = 0
        self.n = n
        self.how = how

    def __iter__(self):
        return self

    def __next__(self):
        self.i += 1
        if self.i <= self.n:
            return self.i
        if self.how == "call":
            stop()
        if self.how == "handler":
            try:
                {}["k"]
            except KeyError:
                raise StopIteration
        if self.how == "value":
            raise ValueError(self.i)
        raise StopIteration


def stop():
    raise StopIteration


def neg(self, step=1):
    self.i += step
    if self.i > 6:
        raise StopIteration
    return -self.i


for how in ["raise", "call", "handler"]:
    print(how, [x for x in Count(3, how)], list(Count(2, how)), sum(Count(4, how)))
    for x in Count(2, how):
        pass
    try:
        raise TypeError("after")
    except TypeError as e:
        print(how, x, repr(e.__context__))
try:
    for x in Count(2, "value"):
        print("got", x)
except ValueError as e:
    print("value", e, x)
c = Count(3)
c.__next__ = lambda: 99
print([x for x in c], [(a, b) for a in Count(2) for b in Count(2)])
for x in Count(5):
    if x == 3:
        break
print(x, [x for x in zip(Count(2), Count(3))])
seen = []
for x in Count(9):
    seen.append(x)
    if x == 2:
        Count.__next__ = neg
print(seen, list(Count(0)))


class Deep:
    def __init__(self, d):
        self.d = d
        self.done = False

    def __iter__(self):
        return self

    def __next__(self):
        if self.done:
            raise StopIteration
        self.done = True
        return [x for x in Deep(self.d + 1)]


try:
    for x in Deep(0):
        pass
except RecursionError:
    print("recursion limit")
