class Point:
    """A point."""
    x: int = 0
    y: "float"
    label = f"{x:>{w}.{p}f}" + f'{x=!r:^8}' + f"{x:%H}"
    def norm(self, scale=2, *, k: int = 1) -> float:
        return (self.x ** 2 + self.y ** 2) ** 0.5 * scale
with open(p) as f, lock: data = f.read()
if a: b
elif c: d
else: e
from __future__ import annotations
r = [v for k, (v, *w) in items if k if not v] or {k: v for k, v in m} and {*s}
