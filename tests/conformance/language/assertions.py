# obrix-wording: AssertionError('zero is falsy') ('zero is falsy',) => AssertionError('zero is falsy\nassert 0') ('zero is falsy\nassert 0',)
# obrix-wording: AssertionError('empty list: []') ('empty list: []',) => AssertionError('empty list: []\nassert []') ('empty list: []\nassert []',)
# obrix-wording: invalid: 'need non-negative, got -1' => invalid: 'need non-negative, got -1\nassert -1 >= 0'
# assert with and without messages, messages built from expressions, and
# an assert that passes. Obrix adds the failed test's rendering to a
# message that is given (except for a False value).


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
        print("invalid:", repr(str(e)))
