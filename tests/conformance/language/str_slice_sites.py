# `s[a:b]` at a subscript site over strs of every kind: short (inline) and
# long texts, ASCII and not (the same site meeting both), bounds negative,
# past either end, crossed, None, bools, near the 64-bit edges, steps 1, None,
# 2 and -1, results empty, one character, and longer than a short copy.

def cuts(s, bounds):
    out = []
    for a, b in bounds:
        out.append(s[a:b])
    return out


BOUNDS = [(0, 3), (2, 5), (-3, None), (None, -2), (None, None), (5, 2), (-100, 100), (100, 200), (3, 3),
          (True, False), (False, True), (1, 2), (-1, None), (-2**62, 2**62), (2**63 - 1, None)]
texts = ["abcdefgh", "é-accent", "x", "", "".join(["tok", "en", "s"]) * 40, "ünï" * 100, "a€" + "b" * 300,
         "p" * 47, "q" * 48, "".join(str(i) for i in range(200))]
for t in texts:
    got = cuts(t, BOUNDS)
    print(len(t), [g[:12] for g in got], [len(g) for g in got])
for t in texts:
    print(t[::2][:10], t[1::2][:10], t[::-1][:10], t[2:9:1][:10], t[0:300][-5:], len(t[3:290]))

src = "(x1 * 13 + max(y, 4, z - 2)) % 9 >= sum(x0) != abc_def"
i, n, toks = 0, len(src), []
while i < n:
    j = i
    while j < n and (src[j].isalnum() or src[j] == "_"):
        j += 1
    toks.append(src[i:j] if j > i else src[i:i + 2] if src[i:i + 2] in (">=", "!=") else src[i:i + 1])
    i = max(j, i + len(toks[-1]))
print(toks)
mixed = ["ab" * 3, "é" * 6]
print([m[1:4] for m in mixed * 3], [m[-2:] + m[:1] for m in mixed])
try:
    print("abc"["a":])
except TypeError as e:
    print("TypeError", e)
