# Printing without end stops at the output budget.
# obrix-args: --max-output 100000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 100000 bytes
# runtime-expect-error: execution budget failure: output bytes limit exceeded: \d+ > 100000
line = "x" * 999
while True:
    print(line)
