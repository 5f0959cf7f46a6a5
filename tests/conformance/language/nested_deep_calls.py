# Deep calls made from inside builtins and dunders: __repr__/__str__, __iter__ and
# __next__, __enter__/__exit__, sort keys and default factories that recurse or
# raise from many frames down.
def down(n):
    return 0 if n == 0 else down(n - 1) + 1


def boom(n):
    return boom(n - 1) if n else int("deep")


class R:
    def __repr__(self):
        return f"R{down(40)}"

    def __str__(self):
        return f"S{down(41)}"


class It:
    def __init__(self):
        self.i = 0

    def __iter__(self):
        down(25)
        return self

    def __next__(self):
        self.i += 1
        if self.i > 3:
            raise StopIteration
        return down(20 + self.i)


class M:
    def __enter__(self):
        return down(33)

    def __exit__(self, *a):
        down(44)
        return False


print(R(), [R()], f"{R()!r}", str(R()))
print(list(It()), sum(It()), [x for x in It()])
with M() as v:
    print(v)
try:
    with M():
        boom(50)
except ValueError as e:
    print("caught2", e)
from collections import defaultdict
d = defaultdict(lambda: boom(20))
try:
    d["k"]
except ValueError as e:
    print("caught3", e, dict(d))
print(max([R(), R()], key=lambda r: down(30)), min(range(3), key=lambda v: -down(18 + v)))
