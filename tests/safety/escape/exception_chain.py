# A long chain of exceptions, each raised while handling the previous one,
# ends as one traceback of bounded size.
# expect-error: ValueError: 1999


def chain(n):
    try:
        if n:
            chain(n - 1)
        raise ValueError(0)
    except ValueError as e:
        raise ValueError(int(str(e)) + 1)


try:
    chain(400)
except (RecursionError, ValueError):
    pass
err = None
for i in range(2000):
    try:
        if err is not None:
            raise err
        raise ValueError(i)
    except ValueError:
        try:
            raise ValueError(i)
        except ValueError as e:
            err = e
raise err
