# json.dumps with an enormous indent over a nested structure: the text it
# builds counts toward the budget as it grows.
# obrix-args: --max-duration 20
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
import json

deep = []
for _ in range(400):
    deep = [deep, 1]
json.dumps(deep, indent=10**6)
print("not reached")
