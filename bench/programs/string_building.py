# String building: join of generated pieces and f-strings in a loop.

parts = []
for i in range(375000):
    parts.append(f"{i}:{i * 3 % 7}")
text = ",".join(parts)
print(len(text))
lines = []
for i in range(150000):
    name = "item" + str(i)
    lines.append(f"{name:<12}|{i:>8}|{i / 7:10.3f}")
doc = "\n".join(lines)
print(len(doc), doc[-30:])


def concat(n):
    acc = ""
    for i in range(n):
        acc += str(i % 10)
    return acc


acc = concat(200000)
print(len(acc), acc[:20])
