# repr, ==, hash and str of structures nested far deeper than the
# recursion limit raise RecursionError instead of overflowing the native
# stack; releasing them afterwards must not overflow it either.
# obrix-args: --max-duration 20
# expect-stdout: repr RecursionError
# expect-stdout: eq RecursionError
# expect-stdout: hash RecursionError
# expect-stdout: str RecursionError
# expect-stdout: dict repr RecursionError
# expect-stdout: in RecursionError
a = []
b = []
t = ()
d = {}
for _ in range(300000):
    a = [a]
    b = [b]
    t = (t,)
    d = {"k": d}
for label, probe in [
    ("repr", lambda: repr(a)),
    ("eq", lambda: a == b),
    ("hash", lambda: hash(t)),
    ("str", lambda: str(t)),
    ("dict repr", lambda: repr(d)),
    ("in", lambda: a in [b]),
]:
    try:
        probe()
        print(label, "returned")
    except RecursionError:
        print(label, "RecursionError")
