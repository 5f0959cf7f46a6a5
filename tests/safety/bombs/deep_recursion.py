# Unbounded Python recursion ends with RecursionError, which a handler can
# catch; the interpreter stays usable afterwards.
# expect-stdout: caught RecursionError
# expect-stdout: depth within the limit True
# expect-stdout: __eq__ RecursionError
# expect-stdout: __repr__ RecursionError
# expect-stdout: __hash__ RecursionError
# expect-stdout: __str__ RecursionError
# expect-stdout: __iter__ RecursionError


def down(n):
    return down(n + 1)


try:
    down(0)
except RecursionError:
    print("caught RecursionError")


def depth(n):
    try:
        return depth(n + 1)
    except RecursionError:
        return n


print("depth within the limit", 100 < depth(0) <= 512)


class Selfish:
    def __eq__(self, other):
        return self == other

    def __repr__(self):
        return repr(self)

    def __hash__(self):
        return hash(self)

    def __str__(self):
        return str(self)

    def __iter__(self):
        return iter(self)


s = Selfish()
for label, probe in [
    ("__eq__", lambda: s == Selfish()),
    ("__repr__", lambda: repr(s)),
    ("__hash__", lambda: hash(s)),
    ("__str__", lambda: str(s)),
    ("__iter__", lambda: iter(s)),
]:
    try:
        probe()
        print(label, "returned")
    except RecursionError:
        print(label, "RecursionError")
