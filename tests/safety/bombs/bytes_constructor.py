# bytes(n) with ten billion zero bytes.
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
b = bytes(10**10)
print("not reached", len(b))
