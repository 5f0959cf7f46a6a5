# Indexing and slicing a long non-ASCII str allocate nothing per call, and
# a walk by index is linear overall; so is a walk over a long ASCII str that
# asks len() at every step.
# obrix-args: --max-memory 64000000 --max-duration 3
s = "é" * 10_000_000
picks = [s[i] for i in range(0, 10_000_000, 999_999)] + [s[-1], s[-10_000_000]]
n = 0
for i in range(200_000):
    n += s[i] == "é"
for i in range(9_999_999, 9_799_999, -1):
    n += s[i] == "é"
a = "a" * 1_000_000
i = 0
while i < len(a) and i < 200_000:
    n += a[i] == "a"
    i += 1
print("ok" if n == 600_000 and "".join(picks) == "é" * 13 and len(s[5:9_000_000:7]) == 1_285_714 else "wrong")
