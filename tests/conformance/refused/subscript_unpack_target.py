# expect-error: SyntaxError: invalid unpacking target: subscript
# Unpacking targets are names; a swap goes through a name.
items = [10, 20, 30]
items[0], items[1] = items[1], items[0]
print(items)
