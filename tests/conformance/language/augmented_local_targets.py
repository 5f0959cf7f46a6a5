# `v.name op= value` and `v[k] op= value` inside functions, where `v` is a
# local: the value may rebind `v`, fail, or meet objects without that
# attribute or item.


class P:
    def __init__(self, x):
        self.x = x

    def __repr__(self):
        return f"P({self.x})"


def walrus_rebinds(a, b):
    # The store goes to the object read first, not to the rebound name.
    a.x += (a := b).x * 10
    return a


def comprehension_rebinds(a, b):
    a.x += sum([(a := b).x for _ in range(2)])
    return a


def nested_rebind_is_its_own(a, b):
    def inner():
        a = b
        return a.x

    a.x -= inner()
    return a


def many_ops(p):
    p.x += 1
    p.x -= 3
    p.x *= 4
    p.x //= 3
    p.x %= 5
    p.x **= 2
    p.x <<= 2
    p.x >>= 1
    p.x |= 1
    p.x &= 7
    p.x ^= 2
    p.x /= 2
    return p.x


def missing(p):
    p.y += 1


def failing_value(p):
    p.x += 1 / 0


def not_an_instance(n):
    n.x += 1


def container_attr(p):
    p.x += [3]
    p.x += (4,)
    return p.x


def unbound():
    v.x += 1
    v = P(0)


def floats(p, dt, steps):
    for _ in range(steps):
        p.x += dt * p.x
    return p.x


class Slotless:
    count = 0

    def bump(self):
        # The class attribute is read, the instance gains its own.
        self.count += 1
        return self.count, Slotless.count


a, b = P(1), P(2)
print(walrus_rebinds(a, b), a, b)
a, b = P(1), P(2)
print(comprehension_rebinds(a, b), a, b)
a, b = P(5), P(2)
print(nested_rebind_is_its_own(a, b), a, b)
print(many_ops(P(7)))
for f, arg in [(missing, P(1)), (failing_value, P(1)), (not_an_instance, "s"), (unbound, None)]:
    try:
        f() if arg is None else f(arg)
    except AttributeError as e:
        print("AttributeError", e)
    except ZeroDivisionError as e:
        print("ZeroDivisionError", e)
    except UnboundLocalError as e:
        print("UnboundLocalError", e)
p = P(1)
try:
    failing_value(p)
except ZeroDivisionError:
    print("kept", p)
lst = P([1])
print(container_attr(lst), lst)
print(floats(P(1.5), 0.01, 100))
s = Slotless()
print(s.bump(), s.bump(), s.count, Slotless.count)


def item_walrus(a, b):
    a[0] += (a := b)[0] * 10
    return a


def items(seq, d, t):
    seq[0] += 1.5
    seq[-1] *= 2
    d[3] += 1
    try:
        seq[9] += 1
    except IndexError as e:
        print("IndexError", e)
    try:
        d[4] += 1
    except KeyError as e:
        print("KeyError", e)
    try:
        t[0] += 1
    except TypeError as e:
        print("TypeError", e)
    return seq, d, t


a, b = [1], [2]
print(item_walrus(a, b), a, b)
print(items([1, 2, 3], {3: 1}, (1, 2)))
