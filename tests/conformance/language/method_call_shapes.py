# Method calls on wide instances (past the scanned length) that an
# instance attribute shadows mid-loop, keywords included; and calls of
# functions, methods and closures with defaults entered directly: fewer and
# more arguments at one site, a mutable default, and the binding errors.


class Wide:
    def __init__(self, n):
        for i in range(n):
            setattr(self, f"w{i}", i)

    def get(self, i, extra=0):
        return getattr(self, f"w{i}") + extra


for n in (3, 12, 16, 17, 24):
    w = Wide(n)
    got = []
    for step in range(8):
        if step == 3:
            w.get = lambda i, extra=0: -1 - extra
        if step == 5:
            w = Wide(n)
        if step == 6:
            w.w1 = 100
            w.extra = "grown"
        got.append((w.get(1), w.get(2, extra=10), w.get(i=n - 1)))
    print(n, got)


def acc(x, bucket=[], scale=2):
    bucket.append(x * scale)
    return (len(bucket), sum(bucket))


class Acc:
    def add(self, x, into=[], k=1):
        into.append(x * k)
        return list(into)


def make(n):
    def inner(a, b=n, c=[0]):
        c[0] += a
        return (a, b, c[0])
    return inner


inner = make(10)
z = Acc()
rows = []
for step in range(6):
    rows.append((acc(step), acc(step, [], 3), z.add(step), z.add(step, [], 5), inner(step), inner(step, step)))
print(rows)
# A method's or a closure's message names it by its qualified name there.
for bad, named in ((lambda: acc(), 1), (lambda: acc(1, [], 2, 3), 1), (lambda: z.add(), 0), (lambda: inner(1, 2, [0], 4), 0)):
    try:
        bad()
    except TypeError as exc:
        print("TypeError:", exc if named else "-")
