# Long lists grown, cut and grown again past the sizes where their storage
# changes kind, with every mutating method, checked by content.


def digest(xs):
    return (len(xs), sum(xs), xs[:3], xs[-3:], xs[len(xs) // 2])


a = []
for i in range(40000):
    a.append(i)
print("append", digest(a))
a.insert(0, -1)
a.insert(20000, -2)
print("insert", digest(a))
while len(a) > 15000:
    a.pop()
print("pop", digest(a))
a.extend(range(30000))
print("extend", digest(a))
a = a[:100] + a[35000:]
print("cut slice", digest(a))
for i in range(3):
    a.insert(10, i)
a += list(range(50000))
print("grow again", digest(a))
a.sort(reverse=True)
print("sort", digest(a))
b = a * 2
b.reverse()
print("repeat reverse", digest(b))
a.clear()
a.extend([7] * 20000)
a.remove(7)
print("clear extend remove", digest(a), a.count(7), a.index(7))
c = [[i] for i in range(20000)]
c.sort(key=lambda x: -x[0])
print("nested", len(c), c[0], c[-1], sum(len(x) for x in c))
d = list(range(70000))
while d:
    for _ in range(min(len(d), 30000)):
        d.pop()
    print("shrink", len(d), d[-1:])
print(sorted(range(30000, 0, -1))[:3], tuple(range(20000))[-2:], [i for i in range(17000) if i % 2][-1])
