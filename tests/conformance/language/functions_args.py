# Defaults, keyword arguments, keyword-only and positional-only parameters,
# *args and **kwargs, and defaults evaluated once.


def greet(name, greeting="Hello", punct="!"):
    return greeting + ", " + name + punct


print(greet("Ann"))
print(greet("Bob", "Hi"))
print(greet("Cy", punct="?"))
print(greet(punct=".", name="Di", greeting="Yo"))


def kwonly(a, *, b, c=3):
    return (a, b, c)


print(kwonly(1, b=2))
print(kwonly(1, c=9, b=8))


def posonly(a, b, /, c, d=4):
    return [a, b, c, d]


print(posonly(1, 2, 3))
print(posonly(1, 2, c=5, d=6))


def collect(first, *rest, **opts):
    return first, rest, sorted(opts.items())


print(collect(1))
print(collect(1, 2, 3))
print(collect(1, 2, x=1, y=2))
print(collect(first=0, z=26))


def append_to(item, bucket=[]):
    bucket.append(item)
    return bucket


print(append_to(1), append_to(2), append_to(3, []))


def defaults_from_expr(x, scale=2 * 3, label="v" + str(7)):
    return label + ":" + str(x * scale)


print(defaults_from_expr(2), defaults_from_expr(2, 1))


def everything(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, sorted(kw)


print(everything(1, c=3))
print(everything(1, 2, 3, 4, c=5, e=6, f=7))


def no_return():
    x = 1


print(no_return())


def multi():
    return 1, "two", [3]


a, b, c = multi()
print(a, b, c, multi())


def early(n):
    for i in range(n):
        if i == 3:
            return i * 10
    return -1


print(early(10), early(2))


def recurse_sum(items):
    if not items:
        return 0
    return items[0] + recurse_sum(items[1:])


print(recurse_sum(list(range(50))))
