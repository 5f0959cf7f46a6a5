# One fill of nearly a quarter of a gigabyte against a short time limit.
# obrix-args: --max-duration 0.1
# expect-error: TimeoutError: time limit exceeded: .* > 100ms
s = "a".center(120_000_000, "é")
print("finished", len(s))
