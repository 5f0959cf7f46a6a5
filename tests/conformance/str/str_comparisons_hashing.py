# Strings as values: ordering by code point, equality across construction
# paths, hashing in dicts and sets, interning-independent identity checks
# avoided, and sorting mixed-case and non-ASCII words.

pieces = ["a", "b", "c"]
built = "".join(pieces)
sliced = "xabcx"[1:4]
print(built == "abc", sliced == built, hash(built) == hash(sliced), {built: 1}[sliced])
words = ["zebra", "Zebra", "apple", "Äpfel", "éclair", "eclair", "", "a", "ä", "Z", "10", "9", "_x"]
print(sorted(words))
print(sorted(words, key=lambda w: (w.lower(), w)))
print([w for w in words if "a" <= w < "m"], min(words), max(words))
print("abc" < "abd", "abc" < "ab", "B" < "a", "é" < "f", "\U0001F600" > "\uffff", "a" * 3 == "aaa")
counts = {}
for w in ["x", "y", "x", "z", "x", "y"]:
    counts[w] = counts.get(w, 0) + 1
print(counts, sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))
seen = set()
order = []
for w in "the cat the dog the end".split():
    if w not in seen:
        seen.add(w)
        order.append(w)
print(order, len(seen), "cat" in seen, "cow" in seen)
print(str(123) == "123", "1" + "23" == str(123), repr("a") == "'a'", "a" != "A", "ß" == "ss")
