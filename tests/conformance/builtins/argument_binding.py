# Binding of user-function arguments: defaults, keyword-only parameters,
# *args and **kwargs, and the TypeError texts for missing, surplus,
# duplicate and unexpected arguments; empty ** parts vanish.


def two(a, b):
    return (a, b)


def dflt(a, b=2, *, c=3, d):
    return (a, b, c, d)


def star(x, *rest, key=None, **named):
    return (x, rest, key, named)


def po(a, b, /, c=0):
    return (a, b, c)


def many(*, k1, k2, k3, k4=4):
    return k1 + k2 + k3 + k4


zero = lambda: 0
ident = lambda q: q
calls = [
    lambda: two(1, 2), lambda: two(b=1, a=2), lambda: two(*[1], **{"b": 2}), lambda: two(1, **{}),
    lambda: two(1), lambda: two(), lambda: two(1, 2, 3), lambda: two(1, a=1), lambda: two(1, c=1),
    lambda: two(1, 2, 3, c=4), lambda: two(**{"a": 1, "b": 2, "c": 3}),
    lambda: dflt(1, d=4), lambda: dflt(1, 2, d=4, c=0), lambda: dflt(1), lambda: dflt(1, 2, 3),
    lambda: dflt(1, 2, 3, d=4), lambda: dflt(d=1), lambda: dflt(1, 2, 3, 4, c=5, d=6),
    lambda: star(1), lambda: star(1, 2, 3, key=4, z=5, y=6), lambda: star(key=1), lambda: star(1, x=2),
    lambda: star(*range(5), **{"key": "k", "w": 0}),
    lambda: po(1, 2), lambda: po(1, 2, c=3), lambda: po(1, b=2), lambda: po(1), lambda: po(1, 2, 3, 4),
    lambda: many(k1=1, k2=2, k3=3), lambda: many(), lambda: many(k2=1), lambda: many(1, k1=1),
    lambda: many(k1=1, k2=2, k3=3, other=5),
    lambda: (lambda x, y=1: x + y)(5), lambda: (lambda *a: a)(), lambda: (lambda **k: k)(),
    lambda: zero(1), lambda: ident(), lambda: ident(q=1, r=2),
]
for c in calls:
    try:
        print(c())
    except TypeError as e:
        print("TypeError:", e)
print(print(**{}), len("abc", **{}), max(*[3, 9], **{}), sorted(*["ba"], **{}))
