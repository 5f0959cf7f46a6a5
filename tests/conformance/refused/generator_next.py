# expect-error: TypeError: 'list' object is not an iterator
# A generator expression is evaluated eagerly into a list, so next() on it
# fails; next(iter(...)) or a loop with break finds the first match.
items = [1, 4, 6]
print(next(iter([x for x in items if x > 3]), None))
print(next((x for x in items if x > 3), None))
