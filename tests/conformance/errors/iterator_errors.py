# Messages around iteration: next on exhausted iterators, StopIteration
# values, iterating non-iterables, modifying containers while iterating.
# obrix-wording: TypeError('print() argument after * must be an iterable, not NoneType') => TypeError('Value after * must be an iterable, not NoneType')
# obrix-wording: argument of type 'NoIter' is not iterable => argument of type 'NoIter' is not a container or iterable


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


it = iter([1])
next(it)
show("exhausted", lambda: next(it))
show("exhausted default", lambda: next(it, "dflt"))
show("next non-iterator", lambda: next("abc"))
show("iter none", lambda: iter(None))
show("zip non-iterable", lambda: list(zip([1], 2)))
show("map non-iterable", lambda: list(map(str, 3)))
show("enumerate non-iterable", lambda: list(enumerate(1.5)))
show("sorted non-iterable", lambda: sorted(7))
show("list of int", lambda: list(3))
show("set of int", lambda: set(3))
show("dict of int", lambda: dict(3))
show("tuple of none", lambda: tuple(None))
show("unpack star call", lambda: print(*None))


def mutate_dict():
    d = {1: 1, 2: 2}
    for k in d:
        d[k + 10] = 0
    return d


def mutate_set():
    s = {1, 2}
    for v in s:
        s.add(v + 10)
    return s


show("dict changed size", mutate_dict)
show("set changed size", mutate_set)


class BadIter:
    def __iter__(self):
        return 5


class NoIter:
    pass


show("iter returns int", lambda: list(BadIter()))
show("instance not iterable", lambda: list(NoIter()))
show("instance in", lambda: 1 in NoIter())
