# A billion-element list is refused before anything is allocated.
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
x = [0] * 10**9
print("not reached", len(x))
