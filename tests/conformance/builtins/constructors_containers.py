# obrix-wording: TypeError('cannot convert dictionary update sequence element #1 to a sequence') => TypeError("'int' object is not iterable")
# Containers, iterators and records built by calling their types: list,
# tuple, set, frozenset, iter, dict, defaultdict, Counter, deque, range,
# slice and Path, with the argument errors of each.
# obrix-wording: PosixPath('//a/b') => PosixPath('/a/b')
# obrix-wording: TypeError('deque() takes at most 2 arguments (3 given)') => TypeError('deque expected at most 2 arguments, got 3')
from collections import Counter, defaultdict, deque
from pathlib import Path


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


class Pairs:
    def __iter__(self):
        return iter([("k", 1), ["j", 2], "xy"])


n = [0]


def step():
    n[0] += 1
    return n[0]


show("list", lambda: (list(), list("ab"), list(range(3)), list({"a": 1}), list(Pairs())))
show("tuple", lambda: (tuple(), tuple([]) is tuple(), tuple("ab"), tuple(x * x for x in range(4))))
show("sets", lambda: (sorted(set("abca")), frozenset(), sorted(frozenset([3, 1, 3]))))
show("iter sentinel", lambda: list(iter(step, 4)))
show("iter list", lambda: next(iter([7, 8])))
for label, f in [("list int", lambda: list(5)), ("list two", lambda: list(1, 2)), ("tuple two", lambda: tuple(1, 2)),
                 ("iter none", lambda: iter()),
                 ("iter int", lambda: iter(5)), ("iter uncallable", lambda: iter(5, 0)),
                 ("iter three", lambda: iter(1, 2, 3))]:
    show(label, f)
show("dict", lambda: (dict(), dict(a=1), dict([("a", 1), ("b", 2)], c=3), dict([("a", 1), ("a", 2)]), dict(["ab"])))
src = {"x": 1, "y": 2}
show("dict copy", lambda: (dict(src, x=2), src, dict(src) is src, dict(Pairs()), dict(Counter("aab"))))
show("dict zip", lambda: dict(zip("abc", range(3))))
show("dict non-sequence", lambda: dict([(1, 2), 3]))
show("dict two", lambda: dict(1, 2))
show("defaultdict", lambda: (defaultdict(), defaultdict(list), defaultdict(None, a=1), defaultdict(list, [("a", 1)])))
show("defaultdict bad", lambda: defaultdict(5))
show("Counter", lambda: (Counter(), Counter("abca"), Counter(a=2), Counter("a", a=2), Counter({"a": 5, "b": 1})))
show("Counter mixed", lambda: Counter([1, 2, 1, 1.0, True]))
show("Counter two", lambda: Counter("a", "b"))
show("Counter str count", lambda: Counter("a", a="x"))
show("deque", lambda: (deque(), deque([1, 2, 3], 2), deque([1], maxlen=0), deque([1], maxlen=None), deque("ab")))
for label, f in [("deque -1", lambda: deque([1], -1)), ("deque float", lambda: deque([1], 1.5)),
                 ("deque huge", lambda: deque([1], 2 ** 70)), ("deque three", lambda: deque(1, 2, 3)),
                 ("deque int", lambda: deque(5))]:
    show(label, f)
show("range", lambda: (range(5), range(2, 5), list(range(5, 0, -1)), range(0), range(-2 ** 63, 2 ** 63 - 1)))
for label, f in [("range zero", lambda: range(1, 2, 0)), ("range none", lambda: range()),
                 ("range four", lambda: range(1, 2, 3, 4)), ("range float", lambda: range(1.5)),
                 ("range kw", lambda: range(stop=3)), ("slice none", lambda: slice())]:
    show(label, f)
show("slice", lambda: (slice(3), slice(None, 5, 2), slice(1, 2, 0), slice(-1, None)))
show("Path", lambda: (Path(), Path(""), Path("a", "b"), Path("a//b/"), Path("/a", "/b", "c"), Path("//a/./b")))
show("Path of Path", lambda: Path(Path("x"), "y", Path("z")))
