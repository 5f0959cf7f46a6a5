# Text wrapping and full justification: split words into lines under a
# width, spread the spaces, count runs; a character scan against a vowel str.

text = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
        "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. ") * 400

def wrap(text, width):
    lines, cur, n = [], [], 0
    for w in text.split():
        if n + len(w) + len(cur) > width:
            lines.append(cur)
            cur, n = [], 0
        cur.append(w)
        n += len(w)
    if cur:
        lines.append(cur)
    return lines

def justify(words, width):
    if len(words) == 1:
        return words[0].ljust(width)
    gaps = len(words) - 1
    spaces = width - sum(len(w) for w in words)
    q, r = divmod(spaces, gaps)
    out = []
    for i, w in enumerate(words[:-1]):
        out.append(w)
        out.append(" " * (q + (1 if i < r else 0)))
    out.append(words[-1])
    return "".join(out)

res = []
for width in (40, 60, 72, 80):
    lines = [justify(l, width) for l in wrap(text, width)]
    res.append((width, len(lines), sum(l.count("  ") for l in lines), lines[3].upper()[:20]))
vowels = sum(1 for ch in text if ch in "aeiou")
caps = sum(1 for w in text.split() if w[:1].isupper())
print(res, vowels, caps)
