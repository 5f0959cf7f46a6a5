# str.replace that inserts a long text between every character.
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
s = ("x" * 100000).replace("", "y" * 100000)
print("not reached", len(s))
