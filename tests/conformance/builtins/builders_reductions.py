# zip with strict, min/max with key and default, enumerate with starts past
# the 64-bit range, filter and map with functions, sum of mixed numbers,
# getattr/hasattr/setattr with defaults, isinstance with nested tuples.


class Box:
    size = 3

    def __init__(self, v):
        self.v = v


pairs = [("b", 2), ("a", 2), ("c", 1)]
tests = [
    lambda: list(zip([1, 2], [3, 4], strict=True)), lambda: list(zip([1, 2], [3], strict=True)),
    lambda: list(zip([1], [2], [3, 4], strict=True)), lambda: list(zip([1], [2, 3], strict=True)),
    lambda: list(zip([1, 2], [3, 4], [5], strict=True)), lambda: list(zip([], [], strict=True)),
    lambda: list(zip("ab", range(5), [None] * 3)), lambda: list(zip(strict=True)),
    lambda: (max(pairs, key=lambda p: p[1]), min(pairs, key=lambda p: p[1]), max(pairs), min(pairs)),
    lambda: (max([], default=0), min([], key=len, default="none"), max([5], default=9), min("zyx")),
    lambda: (max(3, 1, 2, key=lambda v: -v), min([2.0, 2, 2.5]), max([2, 2.0]), max(["a", "bb"], key=len)),
    lambda: max([]), lambda: min(1, 2, default=3), lambda: max(), lambda: max([1, "x"]), lambda: min(["x", 1]),
    lambda: list(enumerate("ab", 2 ** 63 - 1)), lambda: list(enumerate([9], -(2 ** 64))), lambda: list(enumerate([], 7)),
    lambda: list(enumerate(iterable="xy", start=True)),
    lambda: list(filter(lambda b: b.v > 1, [Box(1), Box(2)]))[0].v, lambda: list(filter(None, (0, 0.0, "", (), 5))),
    lambda: list(map(lambda a, b, c: a + b + c, "ab", "cd", "efg")), lambda: list(map(abs, range(-2, 2))),
    lambda: list(map(divmod, [7, 8], [2, 3])),
    lambda: (sum([1, 2.5, True]), sum([[1], [2, 3]], [0]), sum(((1,), (2,)), ()), sum([2 ** 64, -(2 ** 64), 1])),
    lambda: (sum(range(10), start=-45), sum([0.5] * 4, 1), sum(iter([1, 2]))),
    lambda: sum(["a", "b"], ""), lambda: sum([b"a"], b""), lambda: sum([1, "a"]),
    lambda: (getattr(Box(4), "v"), getattr(Box, "size"), getattr(Box(1), "nope", "dflt"), getattr(Box, "nope", None)),
    lambda: (hasattr(Box(1), "v"), hasattr(Box, "v"), hasattr(Box, "size"), hasattr("s", "nope"), hasattr(5, "nope")),
    lambda: getattr(Box(1), "nope"), lambda: getattr(Box(1), 5), lambda: hasattr(Box(1), None),
    lambda: getattr(1, "x", 2, 3), lambda: getattr(1),
    lambda: (isinstance(Box(1), Box), isinstance(Box(1), (int, (str, Box))), isinstance(Box, Box), isinstance(True, (str, int))),
    lambda: (isinstance(ValueError(), Exception), isinstance(KeyError(), (IndexError, LookupError)), isinstance(StopIteration(), ArithmeticError)),
    lambda: isinstance(1, (int, 5)), lambda: isinstance(1, (5, int)), lambda: isinstance(1, "int"),
]
for t in tests:
    try:
        print(t())
    except (TypeError, ValueError, AttributeError) as e:
        print(repr(e).partition("(")[0], e)
b = Box(1)
setattr(b, "v", [1])
setattr(b, "w" + "x", 2)
print(b.v, b.wx, setattr(Box, "size", 9), Box.size, Box(0).size)
