# Exception chaining (__context__, __cause__), tuple handlers and hierarchy catches.
try:
    try:
        {}["k"]
    except KeyError:
        raise ValueError("wrapped")
except ValueError as e:
    print(repr(e), repr(e.__context__), e.__cause__)
try:
    try:
        1 / 0
    except ZeroDivisionError as z:
        raise RuntimeError("again") from z
except RuntimeError as e:
    print(repr(e), repr(e.__cause__), e.__suppress_context__)
try:
    raise TypeError
except (ValueError, TypeError) as e:
    print("tuple catch", repr(e), str(e) == "")
try:
    int("x")
except Exception as e:
    print(repr(e).partition("(")[0], e, e.args, isinstance(e, ValueError), isinstance(e, LookupError))
for exc in (IndexError, KeyError, ZeroDivisionError):
    try:
        raise exc("m")
    except LookupError as e:
        print("lookup", repr(e).partition("(")[0])
    except ArithmeticError as e:
        print("arith", repr(e).partition("(")[0])
