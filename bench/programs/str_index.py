# Indexing and slicing a long non-ASCII str: walks by index forwards and
# backwards, random picks and stepped slices.

s = "".join(["héllo wörld ✓ "] * 200_000)[:2_500_000]
n = 0
for i in range(0, len(s), 3):
    n += s[i] == "ö"
for i in range(len(s) - 1, -1, -7):
    n += s[i] == "✓"
step = 1_000_003
k = 0
for _ in range(20_000):
    k = (k + step) % len(s)
    n += s[k] == " "
parts = [s[i:i + 40] for i in range(0, 400_000, 41)]
print(n, len(parts), len(s[::-1]), len(s[5::9]))
