# Errors inside gathered coroutines propagate to the awaiting coroutine;
# an uncaught one ends the program.
import asyncio


async def ok(v):
    return v


async def bad(v):
    if v > 1:
        raise KeyError("bad " + str(v))
    return v


async def main():
    try:
        await asyncio.gather(ok(1), bad(2), ok(3))
    except KeyError as e:
        print("gather raised", repr(e))
    print(await asyncio.gather(bad(0), bad(1)))
    coro = ok("late")
    print(await coro)
    await bad(5)


asyncio.run(main())
