# `len(d[k])` with a dict and a str key in locals: items of every kind the
# builtin counts (ASCII and non-ASCII strs, short and long, lists, tuples,
# dicts, sets, a range the general path counts, an int that has none), a
# missing key, a defaultdict's miss, and `len` shadowed by a global.
from collections import defaultdict


items = {"ka": "abc", "kb": "é日本", "kc": "x" * 60 + "€", "kd": [1, 2], "ke": (), "kf": {"a": 1},
         "kg": {1, 2, 3}, "kh": range(2, 9), "ki": 5, "kj": ""}
keys = ["k" + c for c in "abcdefghij"]  # made at run time: equal to the keys, not them


def lengths(values, ks):
    out = []
    for k in ks:
        try:
            out.append(len(values[k]) + len(values[k]))
        except TypeError as e:
            out.append(str(e))
        except KeyError as e:
            out.append("KeyError " + str(e))
    return out


print(lengths(items, keys + ["k" + "z"]))
dd = defaultdict(list, {"ka": [1]})
print(lengths(dd, ["k" + c for c in "aqa"]), sorted(dd))


def len(x):
    return "shadowed"


def shadowed(values, k):
    return [len(values[k]) for _ in range(3)]


print(shadowed(items, keys[0]))
