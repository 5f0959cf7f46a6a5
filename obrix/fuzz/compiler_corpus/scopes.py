import math
from os import path, sep
total = 0
def outer(a, b=2, *rest, key=None, **kw):
    x = a + b
    def inner(y):
        nonlocal x
        x += y
        return [x * i for i in range(y) if i % 2]
    fs = [lambda: v for v in rest]
    try:
        for i, (j, *k) in enumerate(kw.items()):
            if i > 3:
                break
            elif j:
                continue
            total2 = {k: v for k, v in kw.items()}
        else:
            pass
    except (ValueError, KeyError) as e:
        return e
    finally:
        print(x)
    with open(path) as fh:
        data = fh.read()
    return inner(len(data)), fs, f"{x!r:>{b}} {key=}"
class C:
    y = 1
    def m(self, z):
        return self.y + z
while total < 10:
    total += outer(1, 2, 3, key=4, other=5)[0][0] if total else 1
assert total >= 10, "never"
print(*[1, 2], **{"sep": ""})
r = (a := 3) and a < total <= 100
