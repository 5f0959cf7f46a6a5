# Script idioms: print sep/end, map over builtins, for/else and while/else, nested
# f-strings, mutable defaults, aliased rows, chained comparisons, nested data.
items = ["a", "b", "c"]
print(*items, sep=", ", end=".\n")
print("no newline", end="")
print(" continued")
print()
print(*[], sep="x")
print("".join(map(str, range(5))), list(map(int, "123")), list(map(float, ["1.5"])), list(map(len, ["ab", ""])))
print(isinstance([], (list, tuple)), type(3) == int, type("s") is str, type(None) is type(None), isinstance(True, bool))
for n in range(2, 12):
    for f in range(2, n):
        if n % f == 0:
            break
    else:
        print("prime", n, end=" ")
print()
i = 0
while i < 3:
    i += 1
else:
    print("while done", i)
name = "world"
print(f"{f'{name!r}':>12}|{'nested ' + f'{1 + 1}'}|{name.upper()[::-1]}|{', '.join(items)}|{len(items) * '='}")
print(f"""{
    name
}""", f"{'a' if name else 'b'}", f"{[x ** 2 for x in range(3)]}", f"{ {'k': 1}['k'] }", f"{name:{'>'}{10}}")


def add_item(x, bucket=[]):
    bucket.append(x)
    return bucket


print(add_item(1), add_item(2), add_item(3, []))
matrix = [[0] * 2] * 2
matrix[0][0] = 1
print(matrix, [[0] * 2 for _ in range(2)])
print(1 < 2 == 2 > 1, 1 < 3 > 2, "a" < "b" < "c", 0 < 0.5 < 1, None is None is not False, [] == [] is not None)
data = {"users": [{"name": "ann", "roles": ["admin"]}, {"name": "bob", "roles": []}]}
admins = [u["name"] for u in data["users"] if "admin" in u.get("roles", [])]
print(admins, data.get("groups", {}).get("x", "none"), [len(u["roles"]) for u in data["users"]], any(not u["roles"] for u in data["users"]))
total = 0
for idx, (k, v) in enumerate({"x": 1, "y": 2}.items(), 1):
    total += idx * v
print(total, divmod(total, 4), f"{total / 3:.3f}", f"{total // 3}", abs(-total), -total % 4, pow(total, 2), str(total).zfill(4))
text = """Line one
  indented line
last"""
print([l.strip() for l in text.splitlines()], text.count("\n"), len(text), text.upper().split("\n")[1], repr(text[:10]))
