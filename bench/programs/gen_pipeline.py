# Closures and iterator objects chained into a pipeline: a source iterator
# class, filter and map stages built by closure factories, a windowing
# stage, generator expressions and a reducer, run over several
# parameterisations.


class Source:
    def __init__(self, n, seed):
        self.n = n
        self.x = seed

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        self.x = (self.x * 1103515245 + 12345) & 0x7FFFFFFF
        return self.x % 1000


def make_filter(pred):
    def run(items):
        return [v for v in items if pred(v)]
    return run


def make_map(fn):
    def run(items):
        out = []
        for v in items:
            out.append(fn(v))
        return out
    return run


def windows(items, size):
    buf = []
    out = []
    for v in items:
        buf.append(v)
        if len(buf) == size:
            out.append(tuple(buf))
            buf.pop(0)
    return out


def adder(k):
    return lambda v: v + k


def divisible(k):
    def pred(v):
        return v % k != 0
    return pred


def compose(*stages):
    def run(items):
        for st in stages:
            items = st(items)
        return items
    return run


def counter():
    count = 0

    def bump(v):
        nonlocal count
        count += 1
        return v
    return bump, lambda: count


total = 0
seen = 0
for seed in range(12):
    bump, get = counter()
    pipe = compose(make_filter(divisible(3)), make_map(adder(seed)), make_map(bump),
                   make_filter(lambda v: v & 1 == 0), make_map(lambda v: v * 2))
    for w in windows(pipe(Source(25000, seed)), 4):
        total += max(w) - min(w)
    seen += get()
squares = sum(x * x for x in Source(50000, 99) if x % 7)
print(total, seen, squares)
