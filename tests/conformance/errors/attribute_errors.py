# obrix-wording: module 'math' has no attribute 'no_such_function' => 'module' object has no attribute 'no_such_function'
# Messages of attribute reads, writes and method calls that fail.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


class Plain:
    shared = 1

    def __init__(self):
        self.own = 2


p = Plain()
show("instance missing", lambda: p.missing)
show("class missing", lambda: Plain.missing)
show("class attr via instance", lambda: p.shared)
show("method missing", lambda: p.nothing())
show("list method missing", lambda: [].push(1))
show("dict method missing", lambda: {}.has_key("x"))
show("str method missing", lambda: "x".no_such())
show("tuple append", lambda: (1,).append(2))
show("none attribute", lambda: None.value)
show("int method", lambda: (7).bit_count_missing())
show("setattr on str", lambda: setattr("s", "a", 1))
show("setattr on list", lambda: setattr([], "a", 1))
show("getattr default", lambda: getattr(p, "nope", "fallback"))
show("getattr no default", lambda: getattr(p, "nope"))
show("hasattr", lambda: (hasattr(p, "own"), hasattr(p, "shared"), hasattr(p, "zzz")))
import math
show("module attribute", lambda: math.no_such_function)
show("module call missing", lambda: math.nothing(1))
