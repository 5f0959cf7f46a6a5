# Messages of calls with wrong arguments to user functions and lambdas.
# Binding errors name a function by its own name, not its qualified name.
# obrix-wording: <lambda>.<locals>.<lambda>() => <lambda>()
# obrix-wording: C.__init__() => __init__()
# obrix-wording: C.method() => method()
# obrix-wording: TypeError('__main__.two() argument after * must be an iterable, not int') => TypeError('Value after * must be an iterable, not int')
# obrix-wording: __main__.two() => two()


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


def two(a, b):
    return a + b


def kw(a, *, key):
    return a, key


def defaults(a, b=1, c=2):
    return a, b, c


def posonly(a, /, b):
    return a, b


show("missing one", lambda: two(1))
show("missing two", lambda: two())
show("too many", lambda: two(1, 2, 3))
show("unexpected kw", lambda: two(1, 2, c=3))
show("multiple values", lambda: two(1, a=2))
show("missing kwonly", lambda: kw(1))
show("kwonly positional", lambda: kw(1, 2))
show("defaults too many", lambda: defaults(1, 2, 3, 4))
show("posonly by name", lambda: posonly(a=1, b=2))
show("lambda arity", lambda: (lambda x: x)())
show("lambda extra", lambda: (lambda: 0)(1))
five, text, nothing = 5, "abc", None
show("call int", lambda: five())
show("call str", lambda: text())
show("call None", lambda: nothing())
show("star non-iterable", lambda: two(*5))
show("double star non-mapping", lambda: two(**[1]))
show("double star dup", lambda: two(1, **{"a": 2}))
show("kw non-str", lambda: two(**{1: 2}))
show("builtin arity", lambda: len())
show("builtin arity 2", lambda: len([1], [2]))
show("method arity", lambda: [].append())
show("method arity 2", lambda: [].append(1, 2))


class C:
    def __init__(self, x):
        self.x = x

    def method(self, y):
        return self.x + y


show("init missing", lambda: C())
show("init too many", lambda: C(1, 2))
show("method missing", lambda: C(1).method())
show("method extra", lambda: C(1).method(1, 2))
show("method kw", lambda: C(1).method(z=1))
