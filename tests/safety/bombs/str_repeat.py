# Ten gigabytes of text are refused before anything is allocated.
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
s = "a" * 10**10
print("not reached", len(s))
