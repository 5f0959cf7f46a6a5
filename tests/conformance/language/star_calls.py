# Calls with *iterables and **mappings, mixed with positional and keyword
# arguments, and passing them on through *args/**kwargs.


def f(a, b, c=0, *rest, d=1, **kw):
    return (a, b, c, rest, d, sorted(kw.items()))


args = [1, 2]
kwargs = {"d": 5, "e": 6}
print(f(*args))
print(f(*args, **kwargs))
print(f(0, *args, 3, 4))
print(f(*[1], *[2, 3], d=9))
print(f(**{"a": 1, "b": 2}))
print(f(1, **{"b": 2}, **{"z": 0}))
print(f(*"xy", c="z"))
print(f(*range(5), **{"d": "D"}))
print(f(*(i * 2 for i in range(3))))


def forward(*args, **kwargs):
    return f(*args, **kwargs)


print(forward(1, 2, 3, x=4))


def count_args(*args, **kwargs):
    return len(args), len(kwargs)


print(count_args(), count_args(*[], **{}), count_args(*[1, 2], x=1, **{"y": 2}))
print(max(*[3, 1, 2]), min(*"bca"), list(zip(*[(1, "a"), (2, "b")])))
print("-".join([*map(str, [1, 2])]), sum([*range(4)]))


def kwonly(*, x, y=2):
    return x * y


print(kwonly(**{"x": 3}), kwonly(x=2, **{"y": 10}))
opts = dict(sep=", ", end="!\n")
print("a", "b", **opts)
