# json.dumps of a structure nested far deeper than the recursion limit.
# expect-error: RecursionError: maximum recursion depth exceeded.*
import json

x = []
for _ in range(200000):
    x = [x]
try:
    json.dumps([])
except NotImplementedError:
    print("SKIP: json.dumps is not available yet")
else:
    json.dumps(x)
