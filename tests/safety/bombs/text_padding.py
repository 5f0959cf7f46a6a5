# Padding a one-character string to ten billion characters.
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
s = "a".center(10**10)
print("not reached", len(s))
