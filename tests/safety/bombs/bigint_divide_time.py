# Floor division and remainder of large integers: one division may take
# longer than the time left, so near the limit it is made a piece of the
# quotient at a time with the clock read between pieces; the results stay
# exact whichever way they are made.
# obrix-args: --max-duration 0.3
# expect-error: TimeoutError: time limit exceeded: .* > 300ms
x = 3 ** 9_000_000
y = 7 ** 4_000_000
while True:
    q, r = divmod(x, y)
    assert q == x // y and r == x % y and 0 <= r < y
    n, m = divmod(-x, y)
    assert n == -q - 1 and m == y - r
