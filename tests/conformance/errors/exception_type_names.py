# The __name__ of an exception type has no module prefix, while its repr
# and the traceback keep the dotted name.
import json
import re

def name_of(action):
    try:
        action()
    except Exception as e:
        return type(e).__name__, repr(e)[:16]
    return None

print(name_of(lambda: json.loads("{")))
print(name_of(lambda: re.compile("(")))
print(name_of(lambda: {}["k"]))
print(name_of(lambda: int("x")))
print(json.JSONDecodeError.__name__)
for cls in (ValueError, KeyError, OSError, re.PatternError):
    print(cls.__name__, cls)
for t in (int, str, type(None), type(len)):
    print(t.__name__, t)
