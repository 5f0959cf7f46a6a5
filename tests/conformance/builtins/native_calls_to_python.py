# Python functions called from native code (sort keys, map, filter, min/max,
# default factories): defaults, keyword-only and closure parameters, binding
# errors, errors raised inside, the recursion limit, and call order.
from collections import defaultdict
def k1(x, scale=2):
    return x * scale
def k2(x, *, flip=False):
    return -x if flip else x
def make(n):
    def inner(x):
        return x % n
    return inner
data = [5, 3, 8, 1, 9, 2]
print(sorted(data, key=k1), sorted(data, key=make(4)), sorted(data, key=k2), sorted(data, key=lambda x, y=1: x * y))
print(list(map(k1, data)), list(map(k1, data, data)), list(filter(lambda v: v > 3, data)))
print(max(data, key=make(5)), min(data, key=lambda v: -v))
d = defaultdict(lambda: [0])
d["a"][0] += 1
print(dict(d))
def bad(x):
    return x / 0
try:
    sorted(data, key=bad)
except ZeroDivisionError as e:
    print("ZeroDivisionError", e)
def two(a, b):
    return a
try:
    sorted(data, key=two)
except TypeError as e:
    print("TypeError", e)
def deep(x):
    return sorted([x], key=deep)
try:
    deep(1)
except RecursionError as e:
    print("RecursionError")
class C:
    def __init__(self, v):
        self.v = v
    def key(self, x):
        return x - self.v
print(sorted(data, key=C(4).key), sorted(data, key=abs))
gen_calls = []
def noisy(x):
    gen_calls.append(x)
    return x
print(sorted(data, key=noisy), gen_calls)
