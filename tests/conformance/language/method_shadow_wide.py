# Method calls on instances given their attributes by setattr, of widths
# around the scanned lengths, when a sibling or the instance itself gains an
# attribute of the method's name mid-loop.


class Wide:
    def __init__(self, count):
        for j in range(count):
            setattr(self, f"a{j}", j)
        self.last = count

    def total(self):
        return self.last


ws = [Wide(c) for c in (3, 9, 17, 70)]
res = []
for i in range(8):
    w = ws[i % 4]
    if i == 4:
        for x in ws[1:]:
            x.total = (lambda v: lambda: -v)(x.last)
    if i == 6:
        ws[0].total = lambda: 0
    res.append((w.total(), type(w).total(w)))
print(res, ws[0].total())
