# The fill methods of str and bytes write their padding under the time
# limit.
# obrix-args: --max-duration 0.3
# expect-error: TimeoutError: time limit exceeded: .* > 300ms
w = 20_000_000
while True:
    a = "a".center(w)
    b = "a".ljust(w, "é")
    c = "a".rjust(w)
    d = "-1".zfill(w)
    e = b"a".center(w)
    f = b"a".ljust(w)
    g = b"a".rjust(w)
    h = b"+1".zfill(w)
