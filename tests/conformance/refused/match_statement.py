# expect-error: NotImplementedError: The obrix syntax parser does not yet support pattern matching (match statements)
command = "go north"
match command.split():
    case ["go", direction]:
        print("going", direction)
    case _:
        print("unknown")
