# One str repetition of 200 MB (inside the memory budget) against a short
# time limit.
# obrix-args: --max-duration 0.1
# expect-error: TimeoutError: time limit exceeded: .* > 100ms
s = "ab" * 10**8
print("finished", len(s))
