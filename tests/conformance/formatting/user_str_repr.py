# str and repr of user classes with __repr__ only, __str__ only, both, or neither,
# inside containers and f-strings with conversions.
# obrix-wording: <class '__main__.Plain'> => <class 'Plain'>
class OnlyRepr:
    def __repr__(self):
        return "OnlyRepr<>"


class OnlyStr:
    def __str__(self):
        return "only-str"


class Both:
    def __init__(self, v):
        self.v = v

    def __repr__(self):
        return f"Both({self.v!r})"

    def __str__(self):
        return f"both:{self.v}"


class Plain:
    pass


items = [OnlyRepr(), OnlyStr(), Both("x"), Both(Both(1))]
for it in items[:3]:
    print(str(it), repr(it) if not isinstance(it, OnlyStr) else "<default repr>", f"{it}", f"{it!s}", [it] if not isinstance(it, OnlyStr) else "")
print(items[3], repr(items[3]), {"k": items[2]}, (items[0],), str([items[2]]), f"{items[2]!r:^14}|")
p = Plain()
print(type(p).__name__, "Plain object at 0x" in str(p), repr(p) == str(p), p == p, p != Plain(), hash(p) == hash(p))
print(Plain, OnlyRepr.__name__, isinstance(p, Plain), isinstance(p, OnlyRepr), type(p) is Plain)
