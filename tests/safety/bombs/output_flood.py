# Printing without end stops at the output budget.
# obrix-args: --max-output 100000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 100000 bytes
line = "x" * 999
while True:
    print(line)
