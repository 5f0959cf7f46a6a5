# isinstance() called in loops, at module level and from functions, by
# every kind of class information: builtin types and their subtype pairs,
# user and exception classes, tuples (nested, empty), a shadowing name, and
# the errors of bad class information and wrong argument counts.
from collections import Counter, defaultdict, namedtuple

P = namedtuple("P", "x y")


class A:
    pass


class B:
    pass


values = [0, True, 2.5, "s", b"b", [1], (1,), {}, Counter(), defaultdict(int), set(), None, A(), B(), P(1, 2),
          ValueError("v"), KeyError("k"), A]
infos = [int, bool, float, str, bytes, list, tuple, dict, set, type(None), A, B, P, Exception, LookupError,
         KeyError, type, (int, str), (A, (B, float)), ()]


def table():
    return [[isinstance(v, c) for c in infos] for v in values]


print(table())
print([[isinstance(v, c) for c in infos] for v in values] == table())
count = 0
for i in range(300):
    v = values[i % len(values)]
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        count += 1
    if isinstance(v, A) or isinstance(v, Exception):
        count += 10
print(count)
for bad in [(1, 2), 3, "int", [int], (int, 5)]:
    try:
        print(isinstance(3, bad))
    except TypeError as e:
        print("TypeError", e)
for args in [(1,), (1, int, int)]:
    try:
        isinstance(*args)
    except TypeError as e:
        print("TypeError", e)


def shadowed():
    isinstance = lambda v, c: "mine"
    return isinstance(1, int)


print(shadowed(), isinstance(3, int))
