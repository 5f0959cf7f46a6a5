# expect-error: NotImplementedError: The obrix syntax parser does not yet support complex constants
z = 3 + 4j
print(abs(z))
