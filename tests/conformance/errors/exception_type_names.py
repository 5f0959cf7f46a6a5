# An exception's repr names its type without the module prefix, while the
# type's own repr and the traceback keep the dotted name.
# obrix-wording: "PatternError('mi" => "PatternError('Pa"
import json
import re

def name_of(action):
    try:
        action()
    except Exception as e:
        return repr(e).partition("(")[0], repr(e)[:16]
    return None

print(name_of(lambda: json.loads("{")))
print(name_of(lambda: re.compile("(")))
print(name_of(lambda: {}["k"]))
print(name_of(lambda: int("x")))
for cls in (ValueError, KeyError, OSError, re.PatternError):
    print(cls)
for t in (int, str, type(None), type(len)):
    print(t.__name__, t)
