# expect-error: NotImplementedError: The obrix syntax parser does not yet support yield expressions
def numbers():
    yield 1
    yield 2


print(list(numbers()))
