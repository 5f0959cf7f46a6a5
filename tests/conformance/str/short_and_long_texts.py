# Texts on both sides of the sizes where a str's storage changes (0, 15,
# 16, 39, 40, 47, 48 bytes and past), ASCII and not: equality, hashing and
# dict lookups, indexing from both ends, growth by += across the sizes.
sizes = [0, 1, 15, 16, 38, 39, 40, 41, 46, 47, 48, 49, 100]
texts = []
for n in sizes:
    a = ("abcdefghij" * 10)[:n]
    u = "é" * (n // 2) + "x" * (n % 2)
    texts += [a, u]
print([len(t.encode()) for t in texts])
d = {}
for i, t in enumerate(texts):
    d.setdefault(t, i)
print(len(d), all(d["".join(list(t))] == texts.index(t) for t in texts))
print(all(hash(t) == hash(t[:1] + t[1:]) and t == t[:1] + t[1:] for t in texts))
for t in texts[1::2]:
    if t:
        print(len(t), t[0], t[-1], t[len(t) // 2], t[::-5][:3], t.find("x"), t.count("é"), end=" | ")
print()
grown = "é" * 10
alias = grown
for i in range(14):
    grown += "ab✓"
    print(len(grown.encode()), grown[-1], grown[10 + i * 3], hash(grown) == hash("é" * 10 + "ab✓" * (i + 1)), end="; ")
print()
print(alias == "é" * 10, {grown: 1}["é" * 10 + "ab✓" * 14], grown.upper()[-3:], grown.split("b")[-2:])
ascii_grown = ""
for i in range(60):
    ascii_grown += chr(65 + i % 26)
    if len(ascii_grown) in (15, 16, 39, 40, 47, 48, 60):
        print(len(ascii_grown), ascii_grown[-3:], ascii_grown in {ascii_grown[:]: 0}, end="; ")
print()
print(sorted(texts[::2])[-3:], max(texts, key=len)[-4:], "|".join(texts[:6]))
