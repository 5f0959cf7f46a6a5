# obrix-wording: integer division or modulo by zero => division by zero
# An exception raised while handling another, left uncaught.

results = []
for v in ["1", "2"]:
    results.append(int(v))
print(results)
try:
    {}["k"]
except KeyError:
    results.append(1 // 0)
