# Recursion through asyncio.gather: every level is a new task awaiting the
# next, so the tasks and their frames count toward the budget.
# obrix-args: --max-memory 64000000 --max-duration 20
# expect-error: (MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes|RecursionError: maximum recursion depth exceeded.*)
import asyncio


async def down(n):
    return await asyncio.gather(down(n + 1))


asyncio.run(down(0))
