# asyncio: awaited coroutine chains, gather of starred lists, a failing member,
# nested gathers and running a coroutine object directly.
import asyncio


async def work(n):
    if n == 3:
        raise ValueError(f"bad {n}")
    return n * n


async def pipeline(items):
    results = []
    for i in items:
        results.append(await work(i))
    return results


async def main():
    print(await pipeline([1, 2]))
    print(await asyncio.gather(*[work(i) for i in range(3)]))
    try:
        await asyncio.gather(work(2), work(3))
    except ValueError as e:
        print("caught", e)
    try:
        await pipeline([1, 3, 4])
    except ValueError as e:
        print("pipeline", e)
    nested = await asyncio.gather(pipeline([1]), asyncio.gather(work(2), work(4)))
    print(nested)
    return "done"


print(asyncio.run(main()))
coro = work(5)
print(type(coro).__name__, asyncio.run(coro))
