# assert with and without messages, messages built from expressions, and
# an assert that passes.


def check(cond, msg=None):
    try:
        if msg is None:
            assert cond
        else:
            assert cond, msg
        return "ok"
    except AssertionError as e:
        return "AssertionError " + repr(e) + " " + repr(e.args)


print(check(True))
print(check(1 == 1, "never shown"))
print(check(False))
print(check(0, "zero is falsy"))
print(check([], "empty list: " + str([])))
x = 5
print(check(x > 10, f"x was {x}"))
try:
    assert x < 0, ("tuple", "message")
except AssertionError as e:
    print("tuple message caught")


def validated(v):
    assert isinstance(v, int), "need an int"
    assert v >= 0, "need non-negative, got " + str(v)
    return v * 2


for v in [3, -1, "s"]:
    try:
        print(validated(v))
    except AssertionError as e:
        print("invalid:", e)
