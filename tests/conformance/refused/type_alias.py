# expect-error: NotImplementedError: The obrix syntax parser does not yet support type aliases
type Pair = tuple[int, int]
print("never")
