# ==, hash and `in` of structures nested far deeper than the recursion
# limit raise RecursionError, and repr and str write the limit forms there,
# instead of overflowing the native stack; releasing them afterwards must
# not overflow it either.
# obrix-args: --max-duration 20
# expect-stdout: repr limit form
# expect-stdout: eq RecursionError
# expect-stdout: hash RecursionError
# expect-stdout: str limit form
# expect-stdout: dict repr limit form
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
        r = probe()
        print(label, "limit form" if isinstance(r, str) and "..." in r else "returned")
    except RecursionError:
        print(label, "RecursionError")
