import a.b as c
from .. import (d, e,)
async def g(a, /, b=1, *c, d, **e):
    async with x as (y, z), w:
        async for i in j:
            await k
    match p:
        case {"k": v, **rest} if v:
            pass
    try:
        pass
    except* E:
        pass
type T[**P, *Ts, X: int = str] = Callable[P, X]
del a[1:2], b.c
global q; nonlocal r
x = yield from s
lambda: (yield)
