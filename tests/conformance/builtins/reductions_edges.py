# Reductions, reversal and rounding edges of the builtins over many kinds
# of values, compared item by item.
from collections import Counter, defaultdict, deque


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


p = (1, 2)
show("isinstance", lambda: (isinstance(Counter(), dict), isinstance({}, Counter), isinstance(defaultdict(int), dict)))
show("len", lambda: (len(p), len(deque([1, 2])), len({}.keys()), len(range(0, 10, 3)), len(range(10, 0, -3)), len('héllo')))
show("rev items", lambda: list(reversed({'a': 1, 'b': 2}.items())))
show("rev values", lambda: list(reversed({'a': 1, 'b': 2}.values())))
show("rev deque", lambda: list(reversed(deque([1, 2, 3]))))
show("rev bytes", lambda: list(reversed(b'ab')))
show("rev iterator", lambda: list(reversed(iter([1]))))
show("sum gen", lambda: sum(x for x in [1, 2, 3]))
show("sum float start", lambda: sum([1, 2], 0.5))
show("sum tuples", lambda: sum([(1,), (2,)], ()))
show("sum bools", lambda: sum([True, True]))
show("sum mixed", lambda: sum([1, 'a']))
show("sum big", lambda: sum([2**62, 2**62, 2**62, -2**64]))
show("max gen", lambda: max((x * x for x in range(-3, 2))))
show("min str", lambda: min('hello'))
show("max dict", lambda: max({3: 'a', 5: 'b'}))
show("min default key", lambda: min([], default=0, key=len))
show("max key", lambda: max([[1, 2], [3]], key=len))
show("min tuples", lambda: min([(1, 'b'), (1, 'a')]))
show("any gen", lambda: any(x > 2 for x in [1, 2, 3]))
show("all", lambda: all([1, [], 2]))
show("filter", lambda: list(filter(lambda x: x % 2, range(10))))
show("filter raises", lambda: list(filter(lambda x: [][x], [1])))
show("map pow", lambda: list(map(pow, [2, 3], [3, 2], [5, 5])))
show("zip three", lambda: list(zip('ab', range(5), [None] * 3)))
show("next dict", lambda: next(iter({'a': 1})))
show("hashes", lambda: (hash(1) == hash(1.0) == hash(True), hash(-1), hash(2**100) == hash(2**100)))
show("unhashable", lambda: hash({}))
show("texts", lambda: (bin(2**65), hex(-2**63), oct(-2**63)))
show("divmod big", lambda: (divmod(-2**70, 7), divmod(7, -2**70), divmod(0, 5)))
show("divmod tiny", lambda: divmod(-1e-300, 1e300))
show("round ints", lambda: (round(15, -1), round(25, -1), round(-25, -1), round(5, -1), round(-2**70, -2)))
show("round halves", lambda: (round(0.5), round(-0.5), round(1.5), round(-1.5, 0), round(2.5, 0)))
show("round digits", lambda: (round(1e300, 2), round(1.23456789e-5, 7), round(123456.7, -3), round(-123456.7, -3)))
show("round exact", lambda: (round(0.285, 2), round(1.005, 2), round(4503599627370497.0, -1), round(5e15 + 0.5)))
show("round huge", lambda: (round(1e16, -16), round(9.5e307, -308)))
show("round overflow", lambda: round(1.5e308, -308))
