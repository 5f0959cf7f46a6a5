# Exceptions crossing function frames, caught at different depths, the
# except variable being unbound after the clause, exceptions stored in
# variables and raised again later.


def level3(x):
    if x > 2:
        raise IndexError("too deep: " + str(x))
    return x


def level2(x):
    return level3(x + 1) * 2


def level1(x):
    try:
        return level2(x)
    except IndexError as e:
        return "level1 caught " + str(e)


print(level1(0), level1(5))

saved = None
try:
    raise KeyError("saved")
except KeyError as e:
    saved = e
print(repr(saved), saved.args)
try:
    raise saved
except LookupError as again:
    print("raised again:", repr(again), again is saved)

try:
    raise ValueError("x")
except ValueError as err:
    pass
try:
    print(err)
except NameError as ne:
    print("unbound after except:", ne)


def cleanup_order():
    events = []

    def inner():
        try:
            events.append("inner try")
            raise ValueError("v")
        finally:
            events.append("inner finally")

    try:
        inner()
    except ValueError:
        events.append("outer except")
    return events


print(cleanup_order())

errors = []
for value in ["3", "x", "5", "", "7.5"]:
    try:
        errors.append(int(value))
    except ValueError:
        errors.append(None)
print(errors)


def raise_in_else():
    try:
        pass
    except ValueError:
        return "wrong"
    else:
        raise KeyError("from else")


try:
    raise_in_else()
except KeyError as e:
    print("else raised", repr(e))

try:
    try:
        raise ValueError("first")
    finally:
        print("finally before propagating")
except ValueError as e:
    print("propagated", e)
