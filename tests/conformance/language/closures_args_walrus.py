# Closures with nonlocal, global, lambda defaults, keyword-only and positional-only
# parameters, star calls, walrus and unpacking targets.
def make_counter(start=0):
    count = start

    def inc(step=1):
        nonlocal count
        count += step
        return count

    return inc


c = make_counter(10)
print(c(), c(5), c())
total = 0


def add(n):
    global total
    total += n
    return total


print(add(3), add(4), total)
fs = [lambda x, i=i: x + i for i in range(3)]
print([f(10) for f in fs], (lambda *a, **k: (a, sorted(k.items())))(1, 2, z=3, y=4))


def kw(a, b=2, *rest, c, d=4, **extra):
    return a, b, rest, c, d, extra


print(kw(1, c=3), kw(1, 5, 6, 7, c=8, e=9), kw(*[1, 2, 3], **{"c": 0, "d": 1}))


def pos(a, /, b, *, c):
    return a + b + c


print(pos(1, 2, c=3), pos(1, b=2, c=3))
args = (1, 2)
opts = {"sep": "-", "end": "!\n"}
print(*args, **opts)
data = [1, 5, 12, 7, 30]
if (n := len(data)) > 3:
    print("long", n)
print([y for x in data if (y := x * 2) > 10], y)
while (item := data.pop()) != 12:
    print("popped", item)
first, *middle, last = range(6)
print(first, middle, last)
(p, q), r = (1, 2), 3
print(p, q, r)
for i, (k, v) in enumerate(sorted({"b": 2, "a": 1}.items())):
    print(i, k, v)
compose = lambda f, g: lambda x: f(g(x))
print(compose(str, abs)(-5), (lambda: "noargs")(), list(map(lambda t: t[0] * t[1], [(2, 3), (4, 5)])))
