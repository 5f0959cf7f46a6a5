# obrix-wording: TypeError('list indices must be integers or slices, not float') => TypeError("list indices must be integers, not 'float'")
# obrix-wording: TypeError('list indices must be integers or slices, not str') => TypeError("list indices must be integers, not 'str'")
# obrix-wording: str * str TypeError("can't multiply sequence by non-int of type 'str'") => str * str TypeError("unsupported operand type(s) for *: 'str' and 'str'")
# obrix-wording: tuple + list TypeError('can only concatenate tuple (not "list") to tuple') => tuple + list TypeError("unsupported operand type(s) for +: 'tuple' and 'list'")
# obrix-wording: TypeError("string indices must be integers, not 'NoneType'") => TypeError("str indices must be integers, not 'NoneType'")
# obrix-wording: argument of type 'int' is not iterable => argument of type 'int' is not a container or iterable
# obrix-wording: unhashable list key TypeError("unhashable type: 'list'") => unhashable list key TypeError("cannot use 'list' as a dict key (unhashable type: 'list')")
# obrix-wording: unhashable set elem TypeError("unhashable type: 'list'") => unhashable set elem TypeError("cannot use 'list' as a set element (unhashable type: 'list')")
# obrix-wording: unhashable dict in set TypeError("unhashable type: 'dict'") => unhashable dict in set TypeError("cannot use 'dict' as a set element (unhashable type: 'dict')")
# Messages of operations applied to values of the wrong type.


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


show("len int", lambda: len(5))
show("iter int", lambda: iter(5))
show("for over int", lambda: [x for x in 5])
five, nothing = 5, None
show("int subscript", lambda: five[0])
show("none subscript", lambda: nothing[0])
one_set = {1}
show("set subscript", lambda: one_set[0])


def assign_item(obj, key, value):
    obj[key] = value
    return obj


show("str item assign", lambda: assign_item("abc", 0, "x"))
show("tuple item assign", lambda: assign_item((1,), 0, 2))
show("range item assign", lambda: assign_item(range(3), 0, 2))
show("list index out of range assign", lambda: assign_item([1], 5, 2))
show("list + tuple", lambda: [1] + (2,))
show("tuple + list", lambda: (1,) + [2])
show("str * str", lambda: "a" * "b")
show("dict + dict", lambda: {} + {})
show("set + set", lambda: {1} + {2})
show("list < int", lambda: [1] < 1)
show("str < int", lambda: "a" < 1)
show("none < none", lambda: None < None)
show("dict < dict", lambda: {} < {})
show("sorted mixed", lambda: sorted([1, "a", 2]))
show("min mixed", lambda: min(["a", 1]))
show("unhashable list key", lambda: {[1]: 2})
show("unhashable set elem", lambda: {[1]})
show("unhashable dict in set", lambda: {1, {}})
show("hash list", lambda: hash([]))
pair, text = [1, 2], "abc"
show("list index str", lambda: pair["0"])
show("list index float", lambda: pair[1.0])
show("str index none", lambda: text[None])
show("join ints", lambda: ",".join([1, 2]))
show("str + none", lambda: "a" + None)
show("in int", lambda: 1 in 5)
show("str in list ok", lambda: "a" in ["a"])
show("int in str", lambda: 1 in "abc")
show("abs str", lambda: abs("x"))
show("sum strs", lambda: sum(["a", "b"]))
show("sum str start", lambda: sum([1], "x"))
show("range float", lambda: range(1.5))
show("int of list", lambda: int([1]))
show("next of list", lambda: next([1, 2]))
show("attribute on int", lambda: five.foo)
show("attribute on list", lambda: [].nope)
show("attribute on str", lambda: "s".nope)
show("attr set on int", lambda: setattr(5, "x", 1))
show("getattr non-str", lambda: getattr([], 1))
show("isinstance bad", lambda: isinstance(1, 1))
