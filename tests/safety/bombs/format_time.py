# Formatting with a large precision or width writes tens of megabytes per
# call; the writing looks at the clock.
# obrix-args: --max-duration 0.3
# expect-error: TimeoutError: time limit exceeded: .* > 300ms
p = 5_000_000
while True:
    a = f"{0.5:.{p}e}"
    b = f"{0.5:.{p}f}"
    c = f"{1:>{p}}"
    d = f"{1:0{p}}"
    e = f"{0.125:.{p}%}"
    g = f"{0.5:#.{p}g}"
    h = f"{0.5:,.{p}f}"
