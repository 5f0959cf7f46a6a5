# String-heavy work: split, join, replace, case mapping, searching.

base = "The quick brown fox jumps over the lazy dog; PACK my box with five dozen liquor jugs. "
text = base * 2000
total = 0
for _ in range(150):
    words = text.split()
    total += len(words)
    joined = "-".join(words)
    total += joined.count("o")
    up = text.upper()
    low = up.lower()
    total += low.find("liquor") + len(text.replace("fox", "cat"))
    total += sum(1 for w in words if w.startswith("j"))
lines = (base.strip() + "\n") * 3000
print(total, len(lines.splitlines()), text.title()[:40], text.swapcase()[-20:])
