# `except` clauses tested many times in a loop (exceptions as control flow):
# single classes, tuples, the exception hierarchy, clauses that do not
# match, and clauses naming something that is not an exception class.
counts = {}
d = {"a": 1}


def name(e):
    for cls in (ZeroDivisionError, IndexError, KeyError):
        if isinstance(e, cls):
            return repr(cls)
    return "other"


for i in range(200):
    key = "a" if i % 3 == 0 else i
    try:
        try:
            v = d[key] + [1, 2][i % 4] + (1 // (i % 5))
        except (ZeroDivisionError, IndexError) as e:
            counts[name(e)] = counts.get(name(e), 0) + 1
            continue
        counts["ok"] = counts.get("ok", 0) + v
    except LookupError as e:
        counts[name(e)] = counts.get(name(e), 0) + 1
print(sorted(counts.items()))
for clause in [5, "KeyError", (KeyError, 5), (5, KeyError), int, (ValueError,), ()]:
    try:
        try:
            {}["x"]
        except clause:
            print("caught by", clause)
    except TypeError as e:
        print("TypeError", e)
    except KeyError as e:
        print("KeyError passed", e)
