# Many runs at once, each spinning until its time limit ends it: the pool
# spawns what it needs, the workers that timed out are killed, and the next
# run finds a working pool.
# product-only
# obrix-args: --max-duration 0.2
# runtime-args: --concurrent 12
# expect-error: TimeoutError: time limit exceeded: .* > 200ms
x = 0
while True:
    x += 1
