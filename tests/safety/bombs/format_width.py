# A format width of a billion, through an f-string.
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
width = 10**9
s = f"{1:>{width}}"
print("not reached", len(s))
