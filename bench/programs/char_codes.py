# Character-by-character text building: a Caesar shift with chained str
# comparisons and ord/chr, run-length encoding with f-strings, reversed words.

text = "the quick brown fox jumps over the lazy dog " * 3000
def caesar(s, k):
    out = []
    for ch in s:
        if "a" <= ch <= "z":
            out.append(chr((ord(ch) - 97 + k) % 26 + 97))
        else:
            out.append(ch)
    return "".join(out)
def rle(s):
    out = []
    prev = s[0]; n = 1
    for ch in s[1:]:
        if ch == prev:
            n += 1
        else:
            out.append(f"{n}{prev}")
            prev = ch; n = 1
    out.append(f"{n}{prev}")
    return "".join(out)
e = caesar(text, 3)
r = rle(e)
rev = " ".join(w[::-1] for w in e.split())
print(len(e), len(r), rev[:40], caesar(e, 23) == text)
