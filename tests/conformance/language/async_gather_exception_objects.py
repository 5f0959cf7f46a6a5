# An exception leaving a task through asyncio.gather reaches the awaiting code
# as the very object the child raised: its args, cause, context and identity.
import asyncio

made = ValueError("made", 1)


async def raise_it(exc, cause=None):
    if cause is None:
        raise exc
    raise exc from cause


async def handled_then_raises():
    try:
        {}["k"]
    except KeyError:
        raise ValueError("inner", [1, 2])


async def ok(x):
    return x


async def deep(n):
    if n == 0:
        raise LookupError("bottom", n)
    return await asyncio.gather(ok(n), deep(n - 1))


def describe(e):
    c, x = e.__cause__, e.__context__
    return (repr(e), e.args, repr(c), c.args if c is not None else None, repr(x), e.__suppress_context__)


async def main():
    z = KeyError("z")
    cases = [
        lambda: raise_it(ValueError(1, 2), z),
        lambda: raise_it(RuntimeError(6)),
        lambda: raise_it(KeyError(("a", 1))),
        lambda: raise_it(TypeError()),
        lambda: handled_then_raises(),
        lambda: raise_it(made),
        lambda: raise_it(ZeroDivisionError("x"), ValueError("why", 3)),
    ]
    for make in cases:
        try:
            await asyncio.gather(ok(1), make(), ok(2))
        except Exception as e:
            print(describe(e), e is made)
    for make in cases[:3]:
        try:
            await asyncio.gather(asyncio.gather(make()))
        except Exception as e:
            print("nested", describe(e))
    try:
        await deep(30)
    except LookupError as e:
        print("deep", e.args)
    total = 0
    for i in range(200):
        try:
            await asyncio.gather(raise_it(ValueError(i, [i])))
        except ValueError as e:
            total += e.args[0] + len(e.args[1])
    print(total)


asyncio.run(main())
