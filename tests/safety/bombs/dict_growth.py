# A dict that grows without end.
# obrix-args: --max-memory 64000000 --max-duration 10
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
d = {}
i = 0
while True:
    d[i] = str(i)
    i += 1
