# The builtin exception hierarchy as except clauses see it, and exceptions
# created and raised explicitly with and without messages.

checks = [
    ("ZeroDivisionError", lambda: 1 // 0),
    ("KeyError", lambda: {}["x"]),
    ("IndexError", lambda: [][0]),
    ("TypeError", lambda: 1 + "a"),
    ("ValueError", lambda: int("z")),
    ("AttributeError", lambda: (1).nope),
    ("NameError", lambda: undefined_name),
    ("RecursionError", None),
]


def family(f):
    try:
        f()
    except ArithmeticError:
        return "ArithmeticError"
    except LookupError:
        return "LookupError"
    except (TypeError, ValueError) as e:
        return "TypeError/ValueError " + str(isinstance(e, TypeError))
    except Exception:
        return "Exception"


for label, f in checks:
    if f is not None:
        print(label, "->", family(f))

print(isinstance(KeyError("k"), LookupError), isinstance(ZeroDivisionError(), ArithmeticError))
print(isinstance(RecursionError(), RuntimeError), isinstance(NotImplementedError(), RuntimeError))
print(isinstance(ModuleNotFoundError(), ImportError), isinstance(FileNotFoundError(), OSError))
print(isinstance(UnboundLocalError(), NameError), isinstance(StopIteration(), Exception))
print(isinstance(KeyboardInterrupt(), Exception), isinstance(KeyboardInterrupt(), BaseException))
print(isinstance(OverflowError(), ArithmeticError), isinstance(AssertionError(), Exception))

for exc in [ValueError("v"), TypeError(), KeyError("k"), RuntimeError("r"), IndexError("i")]:
    try:
        raise exc
    except Exception as caught:
        print(repr(caught), caught.args, caught is exc, str(caught) == str(exc))

try:
    try:
        raise NotImplementedError("todo")
    except RuntimeError as e:
        print("NotImplementedError is a RuntimeError:", e)
        raise ValueError("replaced")
except ValueError as e:
    print("outer got", e)

try:
    raise SystemExit("not exiting")
except SystemExit as e:
    print("caught SystemExit", e)
except BaseException:
    print("wrong")
