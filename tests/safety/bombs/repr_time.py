# repr and str of long values write megabytes each; the writing looks at
# the clock.
# obrix-args: --max-duration 0.3
# expect-error: TimeoutError: time limit exceeded: .* > 300ms
b = b"\x00" * 3_000_000
s = "\x01" * 2_000_000
while True:
    r = repr(b)
    t = repr(s)
    u = str([b])
    v = f"{s!r}"
