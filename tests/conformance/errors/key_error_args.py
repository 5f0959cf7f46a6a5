# KeyErrors raised by dict and set operations: repr, str and args give the key
# back, so handlers can read e.args[0].
cases = [lambda: {}["k"], lambda: {}[3], lambda: {}[-12], lambda: {}[None], lambda: {}[True], lambda: {}["it's"],
         lambda: {}["a\"b'c\n\té€\x01"], lambda: {}.pop("p"), lambda: {}.popitem(), lambda: set().remove(4),
         lambda: set().pop(), lambda: {}[""], lambda: {"a": 1}["A"]]
for f in cases:
    try:
        f()
    except KeyError as e:
        print(repr(e), str(e), e.args, type(e.args[0]).__name__)
config = {"host": "x"}
for key in ["host", "port", 8080]:
    try:
        print(key, config[key])
    except KeyError as e:
        missing = e.args[0]
        print(f"missing {missing!r} ({type(missing).__name__})", missing == key)
try:
    raise KeyError("x", 2)
except KeyError as e:
    print(e.args, e, repr(e))
