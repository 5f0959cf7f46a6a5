# Reversed and stepped slices of long str, bytes and list values: each
# produced element counts toward the time check, so a loop of slices,
# between whose instructions the run loop seldom looks at the clock, ends
# at the time limit.
# obrix-args: --max-duration 0.3
# expect-error: TimeoutError: time limit exceeded: .* > 300ms
s = "é" * 2_000_000
b = b"ab" * 1_000_000
items = [0] * 2_000_000
while True:
    t = s[::-1]
    u = b[::-2]
    v = items[::-1]
    w = s[1:]
