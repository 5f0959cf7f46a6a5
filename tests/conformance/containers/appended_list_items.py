# Lists grown by appending from empty: ints at the edges of a 61-bit word,
# None, bools, strs and references, then items that need the full form
# (floats, big ints) arriving late; read, changed and compared every way,
# including while a loop walks them and with a list that holds itself.
import json

edges = [2 ** 60 - 1, 2 ** 60, -(2 ** 60), -(2 ** 60) - 1, 2 ** 63 - 1, -(2 ** 63), 0, -1]
xs = []
for e in edges:
    xs.append(e)
    xs.append(str(e)[:3])
xs.append(None)
xs.append(True)
print(xs, len(xs), xs[0], xs[-1], xs[3:7], xs[::-3], sum(x for x in xs if type(x) is int))
ys = []
for i in range(3000):
    ys.append(i * 7 % 1000)
print(len(ys), ys[-5:], min(ys), max(ys), sum(ys), ys.count(7), ys.index(994), 993 in ys, any(ys), all(ys))
ys[10] = 2.5
ys[11] = 2 ** 70
ys.append(1.25)
print(ys[8:14], ys[-3:], sum(ys[:20]), sorted(ys[:12]))
zs = []
for w in "the quick brown fox jumps over the lazy dog".split():
    zs.append(w)
    zs.append(len(w))
zs[1] = "three"
print(zs, ",".join(str(z) for z in zs), ",".join(zs[::2]), json.dumps(zs))
walk = []
walk.append(1)
for v in walk:
    if v < 40:
        walk.append(v * 2)
        walk.append(v * 2 + 1)
print(len(walk), walk[-4:])
a = []
b = []
for i in range(100):
    a.append(i)
    b.append(i)
print(a == b, a < b, a != b + [1], a + b == b + a, a * 2 == a + a, [a, b] == [b, a])
b.append(0.0)
print(a == b, a < b, b[-1], b.pop(), b.pop(0), len(b))
a = a[1::2]
a.insert(0, "x")
a.extend(a)
a.reverse()
print(a[:5], len(a), a[-1])
a.sort(key=str)
print(a[:8])
self_ref = []
self_ref.append(self_ref)
self_ref.append(3)
print(self_ref, self_ref[0] is self_ref, len(self_ref[0][0]))
nested = []
for i in range(5):
    nested.append([])
    nested[-1].append(i)
    nested[-1].append((i, "t", None))
print(nested, [n[1][0] for n in nested], sorted(nested, reverse=True)[0])
stack = []
for i in range(10):
    stack.append(i)
    if i % 3 == 0:
        stack.pop()
stack[0] = None
stack.clear()
stack.append(2 ** 61)
stack.append(-2 ** 61)
print(stack, list(reversed(stack)), [x // 2 for x in stack], dict.fromkeys(stack))
s = []
for ch in "naïve café":
    s.append(ch)
print("".join(s), s[2], s[-1], tuple(s)[:3], set(s) == set("naïve café"))
