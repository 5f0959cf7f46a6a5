# expect-error: NotImplementedError: The obrix syntax parser does not yet support async for loops
import asyncio


async def main(source):
    async for item in source:
        print(item)


asyncio.run(main([]))
