# Reductions and conversions that read small ints, bools and texts in place
# must hand over to the general path at the first other item.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


class Loud:
    def __init__(self, v):
        self.v = v

    def __bool__(self):
        print("bool", self.v)
        return bool(self.v)

    def __repr__(self):
        return f"Loud({self.v})"


big = 2**70
for name, fn in (("min", min), ("max", max)):
    show(name + " ints", lambda: fn([5, -3, 9, 9, -3, 0]))
    show(name + " tuple", lambda: fn((4, 2, 8)))
    show(name + " then float", lambda: fn([3, 1, 7, 2.5, 0.5, 8.5, 6]))
    show(name + " then big", lambda: fn([3, big, -big, 4]))
    show(name + " then bool", lambda: fn([2, True, False, 1, 0]))
    show(name + " eq int float", lambda: fn([1, 1.0, 1]))
    show(name + " then str", lambda: fn([1, 2, "a"]))
    show(name + " nan", lambda: fn([float("nan"), 1, 2]))
    show(name + " key", lambda: fn([3, -4, 2], key=abs))
    show(name + " single", lambda: fn([-2**63]))
    show(name + " extremes", lambda: fn([2**63 - 1, -2**63, 0]))
    show(name + " empty", lambda: fn([]))
    show(name + " default", lambda: fn([], default="d"))

for name, fn in (("any", any), ("all", all)):
    show(name + " bools", lambda: fn([True, True, False, True]))
    show(name + " all true", lambda: fn([True] * 40))
    show(name + " all false", lambda: fn([False] * 40))
    show(name + " then ints", lambda: fn([False, True, 0, 3]))
    show(name + " then loud", lambda: fn([True, False, Loud(0), Loud(2)]))
    show(name + " tuple", lambda: fn((False, False)))
    show(name + " empty", lambda: fn([]))
    show(name + " gen", lambda: fn(x > 3 for x in range(6)))

for v in (0, 7, -7, 10, -10, 99, 123456789, -123456789, 2**63 - 1, -2**63, 2**63, -(2**63) - 1):
    print("str", v, str(v), repr(v), len(str(v)), str(v) == f"{v}")

keys = {str(i): i for i in range(50)}
keys["x"] = "interned"
probe = "".join(["4", "2"])
print("heap key", keys[probe], probe in keys, keys.get("4" + "9"), keys.get(str(50)), "x" in keys)
print("popped", keys.pop(str(7)), keys.pop("".join(["x"])), len(keys), str(7) in keys)
mixed = {1: "int", "1": "str", 1.5: "float", True: "bool"}
print("mixed", mixed[1], mixed["1"], mixed[1.5], mixed[1.0], len(mixed))
