# Obrix reports the length of a list, tuple or dict that has too many items.
# obrix-wording: list3: ValueError('too many values to unpack (expected 2)') => list3: ValueError('too many values to unpack (expected 2, got 3)')
# obrix-wording: tuple4: ValueError('too many values to unpack (expected 2)') => tuple4: ValueError('too many values to unpack (expected 2, got 4)')
# obrix-wording: dict3: ValueError('too many values to unpack (expected 2)') => dict3: ValueError('too many values to unpack (expected 2, got 3)')
# obrix-wording: nested3: ValueError('too many values to unpack (expected 2)') => nested3: ValueError('too many values to unpack (expected 2, got 3)')


def show(label, f):
    try:
        print(label + ":", f())
    except Exception as e:
        print(label + ":", repr(e))


def two(v):
    a, b = v
    return a, b


def star(v):
    a, b, *c = v
    return a, b, c


show("list3", lambda: two([1, 2, 3]))
show("too few", lambda: two([1]))
show("empty", lambda: two([]))
show("str3", lambda: two("abc"))
show("not iterable", lambda: two(5))
show("none", lambda: two(None))
show("star too few", lambda: star([1]))
show("star ok", lambda: star([1, 2]))
show("tuple4", lambda: two((1, 2, 3, 4)))
show("dict3", lambda: two({"a": 1, "b": 2, "c": 3}))
show("range ok", lambda: two(range(2)))


def nested(v):
    (a, b), c = v
    return a, b, c


show("nested ok", lambda: nested([(1, 2), 3]))
show("nested3", lambda: nested([(1, 2, 3), 4]))
show("nested not iterable", lambda: nested([1, 2]))


def loop_unpack(rows):
    out = []
    for a, b in rows:
        out.append(a + b)
    return out


show("loop ok", lambda: loop_unpack([(1, 2), (3, 4)]))
show("loop bad", lambda: loop_unpack([(1, 2), (3,)]))
