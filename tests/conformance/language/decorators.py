# Function decorators (on module-level functions): wrappers that record
# calls, decorators with arguments, stacking, and wrappers keeping state.

calls = []


def logged(fn):
    def wrapper(*args, **kwargs):
        calls.append((args, sorted(kwargs)))
        return fn(*args, **kwargs)

    return wrapper


def repeat(times):
    def deco(fn):
        def wrapper(*args):
            return [fn(*args) for _ in range(times)]

        return wrapper

    return deco


def count_calls(fn):
    state = {"n": 0}

    def wrapper(*args):
        state["n"] += 1
        return fn(*args), state["n"]

    return wrapper


@logged
def add(a, b):
    return a + b


@repeat(3)
def shout(word):
    return word.upper()


@count_calls
def square(v):
    return v * v


@logged
@repeat(2)
def pair(v):
    return v


print(add(1, 2), add(b=5, a=1))
print(shout("hey"))
print(square(3), square(4), square(5))
print(pair("p"))
print(calls)


def memoize(fn):
    cache = {}

    def wrapper(n):
        if n not in cache:
            cache[n] = fn(n)
        return cache[n]

    return wrapper


@memoize
def slow_fib(n):
    return n if n < 2 else slow_fib(n - 1) + slow_fib(n - 2)


print(slow_fib(90))
