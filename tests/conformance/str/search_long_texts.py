# Searches of long texts, ASCII and not, whole and with bounds (positive,
# negative, past the end, reversed), forwards and from the end: the
# character indices must come out the same whichever way they are found,
# also after len() or indexing made the text remember its positions.
texts = [
    "a" * 5000 + "b" + "a" * 5000,
    "é" * 3000 + "xyé" + "ü✓" * 2000 + "x",
    ("héllo wörld ✓ " * 400) + "end",
    "ab" * 3000,
]
# (A start past the end or past the text is clamped on purpose: see
# search_methods.py.)
bounds = [(None, None), (0, None), (10, None), (-20, None), (7, 9000), (-3000, -5), (0, 0), (4999, 5002),
          (None, 6001), (-100000, 3)]
needles = ["a", "b", "é", "x", "xy", "✓", "ü✓", "end", "zz", "", "ab"]
out = []
for t in texts:
    for step in range(2):
        if step:
            # len() and indexing make a heap str remember its count and marks.
            out.append(len(t))
            out.append(t[len(t) // 2] + t[-1] + t[7])
        for n in needles:
            for lo, hi in bounds:
                args = (n,) if lo is None and hi is None else (n, lo) if hi is None else (n, lo, hi)
                out.append((t.find(*args), t.rfind(*args), t.count(*args)))
                for back in (False, True):
                    try:
                        out.append(t.rindex(*args) if back else t.index(*args))
                    except ValueError as e:
                        out.append(str(e))
                if lo is not None:
                    out.append((t.startswith(n, lo) if hi is None else t.startswith(n, lo, hi),
                                t.endswith(n, lo) if hi is None else t.endswith(n, lo, hi)))
print(len(out))
for i in range(0, len(out), 40):
    print(out[i:i + 40])
# The same bounds on bytes.
data = b"a" * 5000 + b"b" + b"a" * 5000
res = []
for n in [b"a", b"b", b"", b"ab", b"zz"]:
    for lo, hi in bounds[1:-2]:
        args = (n, lo) if hi is None else (n, lo, hi)
        res.append((data.find(*args), data.rfind(*args), data.count(*args), data.startswith(*args),
                    data.endswith(*args)))
print(res)
