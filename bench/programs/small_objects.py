# Many small objects: class instances, tuples and lists created and dropped.


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y


total = 0
for i in range(250000):
    p = Point(i, i + 1)
    t = (p.x, p.y, i)
    total += t[0] + t[1] - t[2]
print(total)
pts = [Point(i, -i) for i in range(100000)]
print(sum(p.x + p.y for p in pts), len(pts))
tuples = [(i, str(i)) for i in range(100000)]
print(sum(a for a, _ in tuples), tuples[-1])
lists = [[i] * 3 for i in range(100000)]
print(sum(x[1] for x in lists))
