# expect-error: NotImplementedError: The obrix syntax parser does not yet support exception groups (try*/except*)
try:
    raise ValueError("x")
except* ValueError:
    print("caught in group")
