# expect-error: NotImplementedError: The obrix syntax parser does not yet support async context managers (async with)
import asyncio


class Resource:
    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        return False


async def main():
    async with Resource():
        print("inside")


asyncio.run(main())
