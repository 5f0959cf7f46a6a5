# sep.join of short lists and tuples of strs (characters, words, non-ASCII,
# results either side of the short-str size), the items that are no str,
# other iterables; s.replace of strs and of other arguments; len() of short
# and long texts, in loops.


class Tok:
    def __str__(self):
        return "tok"


def joins(sep, rows):
    out = []
    for row in rows:
        try:
            out.append(sep.join(row))
        except TypeError as e:
            out.append("TypeError: " + str(e))
    return out


chars = list("hello")
rows = [
    chars, tuple(chars), [], (), ["x"], ("solo",), ["é", "€", "ß"], ["a" * 23, "b" * 23], ["a" * 23, "b" * 24],
    ["a" * 47], ["a" * 48], ["ab", "cd", "ef"], list("x" * 32), list("y" * 33), ["1", 2, "3"], ["a", None],
    ["a", b"b"], ["wo", Tok()], ("p", "q", "r" * 45), [str(i) for i in range(10)],
]
for sep in ("", "-", ", ", "→", "=" * 20):
    print(sep, joins(sep, rows))
print(joins("", [iter("abc"), {"k": 1}, "xyz", range(3)]))

built = []
for i in range(200):
    word = []
    for c in "tok" + str(i % 17):
        word.append(c)
    built.append("".join(word))
print(len(built), built[:3], built[-2:], sum(len(w) for w in built))


def lengths(texts):
    return [len(t) for t in texts]


base = "123456789"
print(lengths([base, base.replace("5", ""), base + "é", "é" * 23, "€" * 15, "€" * 16, "x" * 47, "x" * 48,
               "😀" * 11, "😀" * 12, "a😀b", "", "z", "A" + "1", ("é" + "x") * 30]))
values = {s + d: base for s in "ABC" for d in "123"}
total = 0
for _ in range(3):
    for k in sorted(values):
        values[k] = values[k].replace(k[1], "")
        total += len(values[k])
print(total, sorted(values.items())[:2])


def replaces(text, pairs):
    out = []
    for args in pairs:
        try:
            out.append(text.replace(*args))
        except TypeError:
            out.append("TypeError")
    return out


for text in ("123456789", "aXbXc", "é€é", "x" * 47, "y" * 60, ""):
    print(replaces(text, [("5", ""), ("X", "--"), ("é", "e"), ("", "|"), ("zz", "q"), ("x", "xx"), ("X", "", 1),
                          (1, ""), ("X", None), ("yy", "y")]))
