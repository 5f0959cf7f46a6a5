# sum, min, max, any, all, enumerate and filter reading lists and tuples:
# long inputs, ints that leave 64 bits midway, mixed kinds, and lists that
# user code changes while they are being read.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


big = 2**63 - 1
longs = list(range(100))
show("sum long", lambda: (sum(longs), sum(tuple(longs)), sum(longs, 7), sum(longs, 0.5), sum(longs[::-1], -5)))
show("sum overflow", lambda: (sum([big, 1, 2]), sum([1, big, -big, big]), sum((big, big, big)), sum([-big, -big])))
show("sum mixed", lambda: (sum([1, 2, 2.5, 3]), sum([1, True, 2]), sum([1, 2, 2**70, -2**70, 4]), sum([2.5, 1])))
show("sum error after ints", lambda: sum([1, 2, 'x', 3]))
show("sum nested", lambda: sum([[1], [2, 3]] * 20, []))


shrunk = list(range(50))
show("max key shrinks", lambda: (max(shrunk, key=lambda x: (shrunk.pop() if len(shrunk) > 40 else 0, x)), len(shrunk)))
show("min max ints", lambda: (min(longs), max(longs), min([3, -1, -1, 7]), max((5, 9, 9, 2)), max([big, -big, 2**70])))
show("min max first of equals", lambda: (max([1, True, 1.0]), min([0.0, False, 0]), max([2, 2.0]), min((1.0, 1))))
show("min max mixed", lambda: (max([1, 2.5, 2]), min([3, 2.5, float("nan"), 1])))
show("max bad", lambda: max([1, 2, "a"]))
show("max empty", lambda: (max([], default="d"), max((), default=None)))
show("any all", lambda: (any([False] * 40 + [True]), all([True] * 40 + [False]), any([0, 0.0, "", 3]), all([1, "x", [0]])))
show("any all empty", lambda: (any([]), all(()), any([False] * 70), all([True] * 70)))
seen = []
show("any stops", lambda: (any([seen.append(1) or False, True, seen.append(2)]), seen))
show("enumerate", lambda: (list(enumerate(longs, 3))[-2:], list(enumerate((7, 8), -1)), list(enumerate([]))))
kept = list(range(40))
show("filter shrinks", lambda: (list(filter(lambda x: kept.pop() > 0 and x % 2, kept)), len(kept)))
show("filter none", lambda: list(filter(None, (0, 1, "", "a", None, [], [0]))))
