import os, sys as s
from a.b import (c, d as e,)
from . import x
x = 1 + 2 * 3 ** -4
a, *b = c = d
x += 1
y: int = 5
@dec(1)
@other.attr
def f(a, /, b=1, *args, c, d=2, **kw) -> int:
    """doc"""
    if a: pass
    elif b:
        return a if b else c
    else:
        while x: break
    for i, j in z: continue
    else: pass
    with open(p) as fh, q: pass
    try:
        raise E from g
    except (A, B) as e: pass
    except: pass
    else: pass
    finally: pass
    global g1, g2
    lambda x, *y, **z: x
    return [i for i in range(10) if i if i > 2], {k: v for k, v in d}, {a, *b}, (x for x in y), {**m, 'k': 1}
class C(B, metaclass=M):
    x: int
    async def m(self): await x; yield; yield from z
s = f'a{x!r:>{w}}b{y=}c{{}}' 'plain' f"{ x = }"
print(t'hi {x}', rb'\d', b'x' b'y', 1_000, 0xFF, 1.5e3, 2j, 99999999999999999999999)
x[1:2, ::3, a:b:c] = x.y.z(*a, **b)
match x:
    case [a, b]:
        pass
    case _:
        pass
type X[T] = list[T]
del a, b[1]
assert x, "m"
a < b <= c is not d not in e
not a and b or c and d
(y := 5)
