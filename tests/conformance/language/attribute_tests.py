# An attribute tested right where it is loaded: `obj.x is None`, `if obj.x:`,
# `not obj.x`, `obj.x and ...`, `obj.x or ...`, `while obj.x:`, through a
# local and through any other receiver, for values of every kind, while the
# instances' layouts change, an instance lacks the attribute or leaves it to
# the class, and the instance tested is freed by the test itself.


class Box:
    flag = "from the class"

    def __init__(self, v, keep=True):
        if keep:
            self.v = v


def show(x):
    return type(x).__name__ if isinstance(x, Box) else x


def probe(o):
    return (o.v is None, o.v is not None, 1 if o.v else 0, not o.v, show(o.v and "and"), show(o.v or "or"),
            "t" if not o.v else "f")


values = [None, True, False, 0, 7, -1, 0.0, 2.5, "", "s", [], [0], (), {}, Box(0)]
print([probe(Box(v)) for v in values])

# The same sites while the layout changes, an attribute is missing, or is the class's.
out = []
boxes = [Box(i % 3, i != 5) for i in range(9)]
boxes[3] = Box(None, False)
boxes[3].extra = 1
boxes[3].v = None
boxes[7].flag = None
for b in boxes:
    try:
        out.append(probe(b))
    except AttributeError as e:
        out.append(str(e))
    out.append((b.flag is None, not b.flag, b.flag and 1))
print(out)

# Through other receivers: a chain, a call's result freed by the test, a loop.
holder = Box(Box(None))
print(holder.v.v is None, holder.v.v or "x", not Box(3).v, Box(None).v is None, Box(0).v or Box(5).v,
      show(Box([]).v or 1), show(holder.v and holder))
counter = Box(4)
steps = 0
while counter.v:
    counter.v -= 1
    steps += 1
    if not counter.v:
        counter.v = False
print(steps, counter.v, counter.v is False)
