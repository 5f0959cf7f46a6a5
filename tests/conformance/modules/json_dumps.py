# json.dumps: scalars, nesting, indent, separators, sort_keys, ensure_ascii,
# non-string keys, special floats and escapes.
import json

data = {"name": "Zoë", "age": 30, "tags": ["a", "b"], "nested": {"x": 1.5, "y": None, "z": [True, False]}, "empty": {}, "list": []}
print(json.dumps(data))
print(json.dumps(data, indent=2))
print(json.dumps(data, sort_keys=True, indent=4))
print(json.dumps(data, separators=(",", ":")))
print(json.dumps(data, ensure_ascii=False))
print(json.dumps([1, 2, [3, [4]]], indent=0))
print(json.dumps("quote\" backslash\\ newline\n tab\t ctrl\x01 \u2028 \U0001F600"))
print(json.dumps("quote\" \U0001F600 é", ensure_ascii=False))
print(json.dumps({1: "int key", 2.5: "float key", True: "bool key", None: "none key"}))
print(json.dumps([float("inf"), float("-inf"), float("nan"), 1e100, 0.1, -0.0, 10 ** 20, 1.0]))
print(json.dumps((1, 2)), json.dumps(None), json.dumps(True), json.dumps(3), json.dumps("s"), json.dumps([]))
print(json.dumps({"b": 1, "a": {"d": 2, "c": 3}}, sort_keys=True))
print(json.dumps({"a": [1, {"b": []}]}, indent="--"))
print(json.dumps([{"k": "v"}], indent=1, separators=(", ", ": ")))
print(json.dumps({"x": 1}, indent=None), json.dumps([], indent=2), json.dumps({}, indent=2))
