# json edge cases: float texts, astral characters, indent layouts, key
# kinds, circular data, and decode error positions across lines.
import json

print(json.dumps([1e16, 1e-05, -0.0, 0.0001, 123456789.125, 1e22, 5e-324]))
print(json.dumps(["\U0001F600", "\x7f\x1f", "é"]), json.dumps("\U0001F600\x7f", ensure_ascii=False))
print(json.dumps({"a": [1, {"b": []}], "c": {}}, indent=0))
print(json.dumps({"z": 1, "a": {"y": 2, "b": 3}}, sort_keys=True, separators=(";", "=")))
print(json.dumps({False: 1, 2: 3, 2.5: 4, None: 5}), json.dumps([[]] * 2, indent=1))
print(json.dumps({(1, 2): 3, "k": 4}, skipkeys=True), json.dumps(2 ** 100), json.dumps(-(2 ** 64)))
for bad in [float("nan"), float("inf"), {float("-inf"): 0}]:
    try:
        json.dumps(bad, allow_nan=False)
    except ValueError as e:
        print("ValueError", e)
loop = {"k": []}
loop["k"].append(loop)
try:
    json.dumps(loop)
except ValueError as e:
    print("ValueError", e)
loop["k"].clear()
for text in ['[1,\n 2,\n 3,]', '{"a": 1,\n "b": 2,\n}', '[\n "é", x]', '{"a":\n', '"abc\\q"', '"ab\\u12x"', "[1] [2]", "-"]:
    try:
        json.loads(text)
    except json.JSONDecodeError as e:
        print(repr(text), "->", e)
print(json.loads('{"a": {"b": [1, 2.0, "3", null, true]}}'), json.loads(b'[1, "\xc3\xa9"]'))
print(json.loads("1e400"), json.loads("-1e400"), json.loads("123456789012345678901234567890"), json.loads("  [ ]  "))
