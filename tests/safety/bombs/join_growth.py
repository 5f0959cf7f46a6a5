# Joining ever longer strings: each result is twice the last.
# obrix-args: --max-memory 64000000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
parts = ["ab"]
while True:
    parts = ["".join(parts * 2)]
