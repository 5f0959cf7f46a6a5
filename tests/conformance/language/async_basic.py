# async def, await, asyncio.run and asyncio.gather: results in argument
# order, nested coroutines, exceptions crossing await.
import asyncio


async def double(x):
    return x * 2


async def add_later(a, b):
    d = await double(a)
    return d + b


async def fails(msg):
    raise ValueError(msg)


async def main():
    print(await double(21))
    print(await add_later(5, 1))
    results = await asyncio.gather(double(1), double(2), add_later(3, 4))
    print(results, type(results).__name__)
    try:
        await fails("boom")
    except ValueError as e:
        print("caught", e)
    nested = await asyncio.gather(asyncio.gather(double(5), double(6)), double(7))
    print(nested)
    empty = await asyncio.gather()
    print(empty)
    return "main done"


print(asyncio.run(main()))


async def worker(name, steps, log):
    for i in range(steps):
        log.append(name + str(i))
        await double(i)
    return name


async def runner():
    log = []
    names = await asyncio.gather(worker("a", 2, log), worker("b", 3, log))
    return names, sorted(log)


print(asyncio.run(runner()))


async def accumulate(values):
    total = 0
    for v in values:
        total += await double(v)
    return total


print(asyncio.run(accumulate([1, 2, 3])))
