# Function decorators, recursion, docstrings and argument-binding errors.
def deco(fn):
    def wrapper(*a, **k):
        return ("wrapped", fn(*a, **k))
    return wrapper


def tagged(label):
    def apply(fn):
        def inner(*a):
            return f"{label}:{fn(*a)}"
        return inner
    return apply


@deco
def square(v):
    "Square a number."
    return v * v


@tagged("sum")
@tagged("twice")
def add(a, b):
    return a + b


print(square(4), add(2, 3), list(filter(None, [0, 3, "", "a"])))


def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


def fib(n, memo={}):
    if n < 2:
        return n
    if n not in memo:
        memo[n] = fib(n - 1) + fib(n - 2)
    return memo[n]


print(fact(20), fact(25), [fact(i) for i in range(6)], fib(90))


def kw(a, b=2, *rest, c, d=4, **extra):
    return a, b, rest, c, d, extra


def pos(a, /, b, *, c):
    return a + b + c


for call in (lambda: kw(1), lambda: pos(a=1, b=2, c=3), lambda: pos(1, 2, 3), lambda: kw()):
    try:
        call()
    except TypeError as e:
        print(repr(e).partition("(")[0], e)
