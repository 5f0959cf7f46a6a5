# A list repeated in place every step.
# obrix-args: --max-memory 64000000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
items = [1, 2, 3]
alias = items
while True:
    items *= 2
