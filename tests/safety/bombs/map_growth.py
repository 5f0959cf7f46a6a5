# map() returns a list: over an endless iterator it stops at the memory
# budget instead of growing its result past it.
# obrix-args: --max-memory 64000000 --max-duration 10
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
results = map(abs, iter(lambda: 1, 0))
print("not reached", len(results))
