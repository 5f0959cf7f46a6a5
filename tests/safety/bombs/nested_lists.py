# Lists nested one inside the next until the budget runs out; the chain
# of millions of levels must also be released without deep native
# recursion.
# obrix-args: --max-memory 64000000 --max-duration 10
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
x = []
while True:
    x = [x]
