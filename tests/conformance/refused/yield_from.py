# expect-error: NotImplementedError: The obrix syntax parser does not yet support yield from expressions
def chained(a, b):
    yield from a
    yield from b


print(list(chained([1], [2])))
