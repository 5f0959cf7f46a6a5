# Bytes doubling in place through augmented assignment.
# obrix-args: --max-memory 64000000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
b = b"xy"
while True:
    b += b
