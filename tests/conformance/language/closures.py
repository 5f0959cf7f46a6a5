# Closures over locals and parameters, counters with nonlocal, late binding
# in loops and default-argument capture, nested closures.


def make_counter(start=0):
    count = start

    def inc(step=1):
        nonlocal count
        count += step
        return count

    return inc


c1 = make_counter()
c2 = make_counter(100)
print(c1(), c1(), c1(5), c2(), c1())


def make_adders():
    adders = []
    for i in range(3):
        adders.append(lambda x: x + i)
    return adders


print([f(10) for f in make_adders()])


def make_adders_bound():
    adders = []
    for i in range(3):
        adders.append(lambda x, i=i: x + i)
    return adders


print([f(10) for f in make_adders_bound()])


def outer():
    x = "outer"

    def middle():
        def inner():
            return x + "-inner"

        return inner()

    return middle()


print(outer())


def accumulator():
    total = []

    def add(v):
        total.append(v)
        return sum(total)

    return add


acc = accumulator()
for v in [1, 2, 3, 4]:
    print(acc(v), end=" ")
print()


def fib_memo():
    memo = {0: 0, 1: 1}

    def fib(n):
        if n not in memo:
            memo[n] = fib(n - 1) + fib(n - 2)
        return memo[n]

    return fib


fib = fib_memo()
print(fib(80), fib(30))


def shared_state():
    value = 0

    def get():
        return value

    def set_(v):
        nonlocal value
        value = v

    return get, set_


g, s = shared_state()
print(g())
s(42)
print(g())


def compose(*fns):
    def run(x):
        for f in reversed(fns):
            x = f(x)
        return x

    return run


double_then_inc = compose(lambda v: v + 1, lambda v: v * 2)
print(double_then_inc(5), compose()(7))


def counter_pair():
    n = 0

    def up():
        nonlocal n
        n += 1
        return n

    def down():
        nonlocal n
        n -= 1
        return n

    return up, down


up, down = counter_pair()
print(up(), up(), down(), up())
