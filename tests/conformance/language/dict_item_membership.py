# `x in d[k]` and `x not in d[k]` with a dict and a str key in locals:
# answered as an expression, an `if`, a `while` and a comprehension filter,
# over every kind of item (strs short and long, lists, tuples, sets, dicts,
# a class with its own __contains__), needles of several kinds, a missing
# key, a defaultdict's and a Counter's miss, and a dict changed in between.
from collections import Counter, defaultdict


class Bag:
    def __contains__(self, x):
        return x == "bag"


items = {"ks": "123456789", "kt": "x" * 30 + "é", "kl": ["a", 1, (2,)], "ku": ("a", "b"), "ke": {"a", 3},
         "kd": {"a": 1, 2: 2}, "kb": Bag(), "kn": "", "kj": "abcdefghijklmnop"}
keys = ["k" + c for c in "stluedbnj"]  # made at run time: equal to the keys, not them
needles = ["a", "5", "é", 1, (2,), "bag", "x" * 3, "p", 3.0]


def table(values, ks, xs):
    rows = []
    for k in ks:
        # A str holds only strs: other needles raise, the rest of the row kept.
        ok = [x for x in xs if isinstance(x, str) or not isinstance(values[k], str)]
        rows.append([x in values[k] for x in ok] + [x not in values[k] for x in ok])
        got = []
        for x in xs:
            try:
                if x in values[k]:
                    got.append(1)
                if x not in values[k]:
                    got.append(0)
            except TypeError as e:
                got.append(str(e))
        rows.append(got)
        rows.append([x for x in ok if x in values[k]])
    return rows


def errors(values, k, x):
    try:
        return x in values[k]
    except KeyError as e:
        return "KeyError " + str(e)
    except TypeError as e:
        return "TypeError"


def drain(values, k):
    n = 0
    while "a" in values[k]:
        values[k] = values[k][1:]
        n += 1
    return n, values[k]


print(table(items, keys, needles))
k = {c: "k" + c for c in "zeldqa"}
print([errors(items, k[c], x) for c in "zeld" for x in ("a", [], {})])
dd, cc = defaultdict(str, {"ka": "xyz"}), Counter({"ka": 2})
print([errors(dd, k[c], "y") for c in "aqa"], sorted(dd), [errors(cc, k[c], 2) for c in "aq"])
wide = {c + c: c for c in "abcdefghi"}  # past the size a dict keeps packed
wide["kd"] = "aaab"
wide["kl"] = ["a", "a", "b"]
print(drain(wide, k["d"]), drain(wide, k["l"]), drain({"kd": "ab"}, k["d"]))
