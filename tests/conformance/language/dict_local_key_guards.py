# A dict in a local subscripted by a key in a local (`values[s]`,
# `values[s] = t`): str keys equal by text but not identity, fresh strs not
# hashed yet, short texts that differ only in their last byte, int and
# interned keys, keys and entries of a class with its own __eq__ and
# __hash__ under a str's hash, and a dict that grows and shrinks while the
# loop reads it. Then `c in s` of one character in short strs.
squares = [r + c for r in "AB" for c in "12"]
other = [r + c for r in "AB" for c in "12"]


def walk(values, keys, d):
    out = []
    for s in keys:
        if d not in values[s]:
            out.append(s + "-")
            continue
        values[s] = values[s].replace(d, "")
        out.append(values[s])
    return out


values = {s: "123456789" for s in squares}
print(walk(values, other, "5"), walk(values, squares, "5"), walk(values, other, "1"))
texts = ["k" * n + t for n in (0, 6, 7, 8, 15, 40) for t in ("a", "b")] + ["é", "日本", "\x00", "\x00a", ""]
table = {t: i for i, t in enumerate(texts)}


def lookups(dd, keys):
    out = []
    for k in keys:
        out.append(dd[k])
        dd[k] = dd[k] * 2
    return out


print(lookups(table, [t[:1] + t[1:] for t in texts]), lookups(table, ["".join(list(t)) for t in texts]))
print(lookups({1: 10, 2: 20, "x": 30}, [1, 2, "x", 2]), lookups({True: 1, 2.0: 2}, [1, 2]))


class Key:
    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        return other == self.text or other == "any"


def probe(dd, keys):
    out = []
    for k in keys:
        try:
            out.append(dd[k])
        except KeyError as e:
            out.append("KeyError " + (str(e) if isinstance(k, str) else "Key"))
    return out


print(probe({Key("any"): "key", "ab": "plain"}, [Key("zz"), "a" + "b", Key("ab"), "an" + "y", "any", "ab"]))
print(probe({"ab": 1, 5: 2, Key("cd"): 3}, [Key("ab"), "ab"[:1] + "b", 5, "c" + "d", "c"]))
def changing():
    grow, got = {"p0": 0}, []
    for i in range(30):
        k = "p" + str(i % 12)
        if i % 3 == 0:
            grow["p" + str(i)] = i
        if i == 20:
            for j in range(1, 12):
                grow.pop("p" + str(j), None)
        try:
            got.append(grow[k])
        except KeyError as e:
            got.append(str(e))
    return got, len(grow)


def finds(hay):
    return [[c in h for c in ("a", "h", "i", "\x00", "z")] for h in hay]


print(changing())
print(finds([(s + "!")[:-1] for s in ["", "a", "ab", "abcdefg", "abcdefgh", "abcdefghi", "\x00", "a\x00", "é", "xé"]]))
