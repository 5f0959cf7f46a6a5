# expect-error: NotImplementedError: The obrix syntax parser does not yet support the 'del' statement
items = [1, 2, 3]
del items[0]
print(items)
