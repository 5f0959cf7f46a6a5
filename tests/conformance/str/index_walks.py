# Indexing a long mixed-width str by position: short walks either way,
# far jumps, negative and out-of-range keys, and stepped slices, checked
# against the list of its characters.
unit = "a\u00e9\u4e2d\U0001f600bc" * 3 + "xyz" * 5 + "\u00f6"
s = (unit * 900)[:17_000] + "\u2713"
chars = list(s)
print(len(s), len(chars))
bad = 0
for i in range(0, len(s), 3):
    bad += s[i] != chars[i]
for i in range(len(s) - 1, -1, -7):
    bad += s[i] != chars[i]
k = 0
for _ in range(400):
    k = (k + 10_007) % len(s)
    bad += s[k] != chars[k] or s[-k - 1] != chars[-k - 1]
for i in range(0, len(s), 997):
    bad += s[i:i + 40] != "".join(chars[i:i + 40])
print(bad, s[True], s[-1], s[0], s[len(s) // 2])
print(s[::-1] == "".join(reversed(chars)), s[5::9] == "".join(chars[5::9]))
print(s[-1:-30:-1] == "".join(chars[-1:-30:-1]), s[100:20:-3] == "".join(chars[100:20:-3]))
for key in (len(s), -len(s) - 1, 2**70, -2**70):
    try:
        s[key]
    except IndexError as e:
        print("IndexError", e)
n = 0
for c in s[:500]:
    n += c == "\u00e9"
    n += c == "x"
    n -= c == "y"
big = 2**63 - 1
big += True
big += False
f = 1.5
f += True
print(n, big, f, True + True)
# A short ASCII text indexed (and so known ASCII), then grown in place by
# non-ASCII text: positions after the growth count characters again.
t = "p" * 60
print(t[59], len(t))
for tail in ("\u00e9\u4e2d", "ab", "\U0001f600"):
    t += tail
    print(t[-1], t[len(t) - 2], len(t), t[60:64])
