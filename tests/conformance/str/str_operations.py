# Concatenation, repetition, comparison, membership, indexing, iteration,
# len of non-ASCII text, encode, and str as dict keys.

a = "abc"
b = "abd"
print(a + b, a * 3, 3 * "-", a * 0, a * -1, "" * 5)
print(a < b, a == "abc", a != b, "B" < "a", "é" > "z", "apple" < "apple pie", "" < "a")
print(sorted(["banana", "Apple", "cherry", "apple", "Banana"]), max("hello"), min("hello"))
print(a[0], a[-1], a[1:], "é"[0], len("日本語"), len("e\u0301"), len("🙂"), list("ab🙂"))
for ch in "héllo":
    print(ch, ord(ch), end="; ")
print()
print("ell" in "hello", "" in "", "xyz" not in "hello", "H" in "hello")
print("abc".encode(), "é".encode(), "日".encode("utf-8"), "abc".encode("ascii"), "ü".encode("utf-16"), "a".encode("utf-32"))
counts = {}
for word in "to be or not to be".split():
    counts[word] = counts.get(word, 0) + 1
print(counts, sorted(counts, key=lambda k: counts[k], reverse=True))
s = "racecar"
print(s == s[::-1], "".join(sorted(s)), "".join(c for c in s if c not in "aeiou"))
acc = ""
for i in range(5):
    acc += str(i)
print(acc, len(acc), acc.isdigit())
print(str(1) + str(2), "1" + "2" == "12", "%" + "s", "a" "b" "c")
print("x".join(["1", "2"]).upper(), "Hello".lower().replace("l", "L").split("L"))
print(repr("\x00\x07\x1b\x7f\x80\xff\u200b\ud7ff\ue000\U0001F600"), repr("\\"), repr("'\""))
print("é" == "\u00e9", "\N{LATIN SMALL LETTER E WITH ACUTE}" == "é")
