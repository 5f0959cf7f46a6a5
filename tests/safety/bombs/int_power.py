# An integer of ten billion digits is refused before it is computed.
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
n = 10 ** 10 ** 10
print("not reached", n > 0)
