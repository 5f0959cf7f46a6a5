# collections.defaultdict: list, int, set and lambda factories, missing key
# insertion, get not inserting, nested defaultdicts and conversions.
from collections import defaultdict

groups = defaultdict(list)
for word in ["apple", "avocado", "banana", "blueberry", "cherry", "apricot"]:
    groups[word[0]].append(word)
print(groups)
print(dict(groups), groups["z"], "z" in groups, len(groups))
counts = defaultdict(int)
for ch in "mississippi":
    counts[ch] += 1
print(counts, counts.get("q"), "q" in counts)
uniq = defaultdict(set)
for k, v in [("a", 1), ("a", 1), ("b", 2), ("a", 3)]:
    uniq[k].add(v)
print({k: sorted(v) for k, v in uniq.items()})
labels = defaultdict(lambda: "unknown")
labels["known"] = "yes"
print(labels["known"], labels["other"], sorted(labels.items()))
tree = defaultdict(lambda: defaultdict(int))
tree["x"]["y"] += 1
tree["x"]["z"] += 2
print({k: dict(v) for k, v in tree.items()})
plain = defaultdict(None, {"a": 1})
try:
    plain["missing"]
except KeyError as e:
    print("KeyError", repr(e))
print(groups.default_factory is list, counts.default_factory is int, plain.default_factory)
cp = counts.copy()
cp["new"] += 5
print(type(cp).__name__, cp["new"], "new" in counts)
