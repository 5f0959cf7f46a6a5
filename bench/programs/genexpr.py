# Generator-expression-heavy code: sums, any/all, min/max, joins and
# nested generator expressions over ranges and lists.

data = [(i * 7919) % 1000 for i in range(2000)]
words = ["w" + str(i % 97) for i in range(2000)]
total = 0
for rep in range(360):
    total += sum(x * x for x in data if x % 3)
    total += max(x - rep for x in data) + min(x + rep for x in data)
    total += sum(1 for w in words if w.endswith("7"))
    if any(x > 998 for x in data):
        total += 1
    if all(x >= 0 for x in data):
        total += 1
    total += len(",".join(str(x) for x in data[:500]))
    total += sum(sum(y for y in range(x % 10)) for x in data[:800])
    total += sum(len(w) for w in words if w[1] == "1")
print(total)
