# obrix-wording: ValueError('3 is not in list') | 3 is not in list => ValueError('list.index(x): x not in list') | list.index(x): x not in list
# obrix-wording: type object 'collections.deque' has no attribute => 'type' object has no attribute
# obrix-wording: module 'math' has no attribute 'tau_absent' => 'module' object has no attribute 'tau_absent'
# obrix-wording: module 'math' has no attribute 'nope' => 'module' object has no attribute 'nope'
# Messages of failed lookups: index and key errors, missing attributes,
# missing names, and the str of KeyError.

import json
import math


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e), "|", str(e))


show("list index", lambda: [1, 2, 3][3])
show("list negative index", lambda: [1][-2])
show("tuple index", lambda: (1, 2)[5])
show("str index", lambda: "abc"[10])
show("range index", lambda: range(3)[3])
show("empty list pop", lambda: [].pop())
show("pop index", lambda: [1].pop(5))
show("dict key str", lambda: {"a": 1}["b"])
show("dict key int", lambda: {1: 2}[3])
show("dict key tuple", lambda: {}[(1, "a")])
show("dict pop missing", lambda: {}.pop("k"))
show("popitem empty", lambda: {}.popitem())
show("set remove", lambda: {1}.remove(2))
show("set pop empty", lambda: set().pop())
show("list remove", lambda: [1, 2].remove(3))
show("list index missing", lambda: [1, 2].index(3))
show("str index missing", lambda: "abc".index("z"))
show("tuple index missing", lambda: (1,).index(2))
show("name", lambda: not_defined_anywhere)
from collections import deque


class Holder:
    def __init__(self):
        self.present = 1


show("deque pop empty", lambda: deque().pop())
show("deque popleft empty", lambda: deque().popleft())
show("deque index", lambda: deque([1])[3])
show("instance attribute", lambda: Holder().absent)
show("class attribute", lambda: Holder.absent)
show("type attribute", lambda: deque.absent)
show("module attribute read", lambda: math.tau_absent)
show("module attribute call", lambda: json.tau_absent())
show("module getattr", lambda: getattr(math, "nope"))
show("module getattr default", lambda: getattr(math, "nope", 7))
show("module hasattr", lambda: (hasattr(math, "pi"), hasattr(math, "nope")))
