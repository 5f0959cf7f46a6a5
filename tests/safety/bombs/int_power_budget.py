# 10 ** 10 ** 8 (42 MB of digits) against a 16 MB budget.
# obrix-args: --max-memory 16000000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 16000000 bytes
n = 10 ** 10 ** 8
print("not reached", n > 0)
