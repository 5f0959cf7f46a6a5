# type, isinstance (with tuples), repr, hash consistency, getattr/setattr/
# hasattr on instances, len of builtin containers, callable values.


class Thing:
    kind = "thing"

    def __init__(self):
        self.size = 1


t = Thing()
print(type(1).__name__, type(1.0).__name__, type("").__name__, type([]).__name__, type({}).__name__)
print(type(()).__name__, type(set()).__name__, type(None).__name__, type(True).__name__, type(b"").__name__)
print(type(range(1)).__name__, type(t).__name__, type(2 ** 100).__name__, type(frozenset()).__name__)
print(type(1) is int, type(True) is bool, type(t) is Thing, type([]) == list, type(type(1)).__name__)
print(isinstance(1, int), isinstance(True, int), isinstance(1, float), isinstance(1.0, (int, float)))
print(isinstance("s", (list, tuple)), isinstance([], list), isinstance(t, Thing), isinstance(Thing, Thing))
print(isinstance(2 ** 100, int), isinstance(None, type(None)), isinstance({}, dict), isinstance((), (tuple,)))
print(repr("text"), repr("it's"), repr('say "hi"'), repr("both ' and \""), repr("tab\tnl\n"))
print(repr([1, "a", None]), repr((1,)), repr({"k": (1, 2)}), repr(1.0), repr(-0.0), repr(b"a'b"))
print(hash(1) == hash(1.0), hash("abc") == hash("ab" + "c"), hash((1, 2)) == hash((1, 2)), hash(0) == hash(False))
print(hash(-1) == hash(-1.0), hash(2 ** 70) == hash(2 ** 70), hash(frozenset([1, 2])) == hash(frozenset([2, 1])))
print(getattr(t, "size"), getattr(t, "kind"), getattr(t, "missing", 0), hasattr(t, "kind"), hasattr(t, "nope"))
setattr(t, "size", 10)
setattr(t, "extra", "e")
print(t.size, t.extra, getattr(Thing, "kind"), hasattr(Thing, "size"))
print(len("héllo"), len([1, 2]), len((1,)), len({"a": 1}), len({1, 2, 2}), len(range(10)), len(b"ab"), len(""))
print(len(range(0, 100, 7)), len(frozenset("aab")), len("\U0001F600"), len([[]]))
for f in [len, abs, print, int, list, Thing, lambda: 0]:
    print(type(f).__name__ in ("builtin_function_or_method", "type", "function"), end=" ")
print()
