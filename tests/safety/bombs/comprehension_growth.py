# A dict comprehension over a billion keys.
# obrix-args: --max-memory 64000000 --max-duration 10
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
d = {i: i for i in range(10**9)}
print("not reached", len(d))
