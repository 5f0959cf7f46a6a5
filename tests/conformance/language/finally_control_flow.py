# return in finally, continue and break through finally, bare raise, raise from
# None and explicit causes.
def f():
    try:
        return "try"
    finally:
        return "finally"


def g():
    for i in range(3):
        try:
            raise ValueError(i)
        except ValueError:
            continue
        finally:
            print("g finally", i)
    return "g done"


def h():
    try:
        try:
            raise KeyError("inner")
        except KeyError:
            raise
    except KeyError as e:
        return f"reraised {e!r}"


def k():
    try:
        raise ValueError("a")
    except ValueError:
        try:
            raise TypeError("b") from None
        except TypeError as e:
            return (repr(e.__context__), e.__suppress_context__, e.__cause__)


def m():
    count = 0
    while True:
        try:
            count += 1
            if count == 3:
                break
        finally:
            print("m finally", count)
    return count


print(f(), g(), h(), k(), m())
try:
    raise ValueError("outer") from KeyError("root")
except ValueError as e:
    print(repr(e.__cause__), e.__suppress_context__, str(e))
