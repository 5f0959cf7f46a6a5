# A string that doubles every step.
# obrix-args: --max-memory 64000000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
s = "ab"
while True:
    s = s + s
