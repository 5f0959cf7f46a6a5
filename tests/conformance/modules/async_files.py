# obrix-args: --workspace .
# Host requests inside gathered tasks: file writes and reads, listings, the
# environment and a failing open, each task in its turn.
import asyncio
import os
from pathlib import Path


async def write(name, text):
    Path(name).write_text(text)
    print("wrote", name)
    return len(text)


async def read(name):
    with open(name) as f:
        return f.read()


async def listing():
    return sorted(os.listdir("."))


async def env(key):
    return os.environ.get(key, "unset")


async def copy(src, dst):
    text = await read(src)
    await asyncio.gather(write(dst, text.upper()))
    return dst


async def main():
    print(await asyncio.gather(write("a.txt", "alpha"), write("b.txt", "beta")))
    print(await asyncio.gather(read("a.txt"), read("b.txt"), listing()))
    print(await asyncio.gather(env("QOZ_SURELY_UNSET_VARIABLE"), copy("a.txt", "c.txt"), copy("b.txt", "d.txt")))
    print(await asyncio.gather(*[read(n) for n in ("c.txt", "d.txt")]))
    try:
        await asyncio.gather(read("a.txt"), read("missing.txt"))
    except FileNotFoundError as e:
        print("missing:", e)
    return sorted(os.listdir("."))


print(asyncio.run(main()))
