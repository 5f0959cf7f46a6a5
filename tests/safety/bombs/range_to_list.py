# Materialising a range of a trillion ints stops at the memory budget.
# obrix-args: --max-memory 64000000 --max-duration 30
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
items = list(range(10**12))
print("not reached", len(items))
