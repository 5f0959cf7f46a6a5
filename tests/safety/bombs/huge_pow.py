# One power whose result fits the memory budget but takes longer than the
# time limit to compute.
# obrix-args: --max-duration 1
# expect-error: TimeoutError: time limit exceeded: .* > 1s
n = 3 ** (2 * 10 ** 8)
print("not reached", n > 0)
