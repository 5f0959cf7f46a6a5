# Output before an uncaught exception is kept; the exit status is 1 and the
# traceback ends with the exception line.


def parse_all(texts):
    return [int(t) for t in texts]


print(parse_all(["1", "2"]))
print("partial output", end="")
print()
parse_all(["3", "four", "5"])
