# An exception raised "from" another and left uncaught: the output before it
# stays, the exit status is 1 and the last line names the outer exception.


def load(text):
    try:
        return int(text)
    except ValueError as e:
        raise RuntimeError("could not load " + repr(text)) from e


print(load("12"))
print("about to fail")
load("x12")
print("never printed")
