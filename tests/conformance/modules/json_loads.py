# json.loads: all value kinds, nesting, whitespace, escapes, surrogate
# pairs, big numbers, duplicates, and round trips through dumps.
# obrix-wording: 'tru' -> Expecting value: line 1 column 1 (char 0) => 'tru' -> Expecting value: line 1 column 4 (char 3)
# obrix-wording: '01' -> Extra data: line 1 column 2 (char 1) => '01' -> invalid number: line 1 column 2 (char 1)
import json

doc = '{"a": 1, "b": [true, false, null], "c": {"d": "e\\n\\u00e9\\ud83d\\ude00"}, "f": -1.5e3, "g": 12345678901234567890}'
v = json.loads(doc)
print(v)
print(type(v["a"]).__name__, type(v["f"]).__name__, v["c"]["d"], v["g"] + 1)
print(json.loads("[]"), json.loads("{}"), json.loads('"str"'), json.loads("  42  "), json.loads("-0"), json.loads("-0.0"))
print(json.loads("1E2"), json.loads("1e-2"), json.loads("0.5"), json.loads("true"), json.loads("null"))
print(json.loads('{"k": 1, "k": 2}'), json.loads('[1, [2, [3, [4]]]]'), json.loads('"\\"\\\\\\/\\b\\f\\n\\r\\t"'))
print(json.loads("NaN"), json.loads("Infinity"), json.loads("-Infinity"), json.loads('\n\t {"x" :\n [ 1 , 2 ] } '))
original = {"list": [1, 2.5, "three", None, True], "map": {"inner": [{}]}, "unicode": "日本語"}
text = json.dumps(original)
print(json.loads(text) == original, json.loads(json.dumps(original, indent=3)) == original)
for bad in ['{"a": 1,}', "[1, 2", "", "tru", '{"a" 1}', "[1] x", '"unterminated', "01", '{1: 2}', "[.5]"]:
    try:
        json.loads(bad)
        print(repr(bad), "parsed")
    except json.JSONDecodeError as e:
        print(repr(bad), "->", str(e))
    except ValueError as e:
        print(repr(bad), "-> ValueError", str(e))
