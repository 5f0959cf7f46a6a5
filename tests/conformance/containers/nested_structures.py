# Nested lists, dicts and tuples: building, walking, deep equality,
# grouping and aggregation, and their reprs.

orders = [
    {"id": 1, "customer": "ann", "items": [("apple", 3, 0.5), ("pear", 1, 0.75)]},
    {"id": 2, "customer": "bob", "items": [("apple", 10, 0.45)]},
    {"id": 3, "customer": "ann", "items": []},
    {"id": 4, "customer": "cy", "items": [("fig", 2, 1.25), ("apple", 1, 0.5)]},
]
totals = {}
for order in orders:
    amount = sum(q * p for _, q, p in order["items"])
    totals[order["customer"]] = totals.get(order["customer"], 0) + amount
print(totals)
by_product = {}
for order in orders:
    for name, qty, _ in order["items"]:
        by_product.setdefault(name, []).append((order["id"], qty))
print(by_product)
print(sorted(by_product.items(), key=lambda kv: -sum(q for _, q in kv[1])))
tree = {"name": "root", "children": [{"name": "a", "children": [{"name": "a1", "children": []}]}, {"name": "b", "children": []}]}


def names(node, depth=0):
    out = ["  " * depth + node["name"]]
    for child in node["children"]:
        out.extend(names(child, depth + 1))
    return out


print("\n".join(names(tree)))
copy = {"name": "root", "children": [{"name": "a", "children": [{"name": "a1", "children": []}]}, {"name": "b", "children": []}]}
print(tree == copy, tree is copy)
copy["children"][0]["children"][0]["name"] = "changed"
print(tree == copy)
print(repr([{"k": (1, [2, {"z": None}])}, (), [[]], {}]))
matrix = [[r * 3 + c for c in range(3)] for r in range(3)]
print(matrix, [row[i] for i, row in enumerate(matrix)], [sum(col) for col in zip(*matrix)])
self_ref = [1, 2]
self_ref.append(self_ref)
print(self_ref)
d = {"me": None}
d["me"] = d
print(d)
