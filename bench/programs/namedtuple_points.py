# Records as namedtuples: 200,000 two-field instances made by position,
# read by field name and by index, then _replace and _make.

from collections import namedtuple
P = namedtuple("P", "x y")
xs = [P(i, i + 1) for i in range(200000)]
s = 0
for p in xs:
    s += p.x + p[1]
q = xs[5]._replace(x=7)
print(len(xs), s, q, xs[3], P._make([1, 2]))
