# `c in x` and `c not in x` of one-character strs (ASCII and not) in every
# kind of container a loop meets: short and long texts either side of the
# in-place search sizes, lists, tuples, sets, dicts, a class with its own
# __contains__, and containers that refuse a str.


class Digits:
    def __contains__(self, c):
        return c.isdigit()


long_text = "ab" * 200 + "Z"
containers = ["123456789", "", "x", "é€9", "abcdefghijklmnopq", "a" * 16 + "9", long_text, "9" * 300,
              ["9", "é", 3], ("a", None, 2.5), {"9", "€"}, {"9": 1}, frozenset("xyz"), Digits(), range(3),
              b"9", [b"9"]]
for c in ("9", "é", "Z", "a", "€", "\t"):
    row = []
    for box in containers:
        try:
            row.append((c in box, c not in box))
        except TypeError as e:
            row.append("TypeError: " + str(e))
    print(c, row)

values = {r + d: "123456789" for r in "AB" for d in "12"}
hits = 0
for _ in range(50):
    for k in values:
        for d in "13579":
            if d in values[k]:
                hits += 1
                values[k] = values[k].replace(d, "")
print(hits, sorted(values.items()))
