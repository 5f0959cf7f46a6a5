# Slicing of lists, strings, tuples and ranges: negative bounds, steps,
# reversal, out-of-range bounds and slice objects.

xs = list(range(10))
print(xs[2:5], xs[:3], xs[7:], xs[-3:], xs[:-7], xs[-5:-2])
print(xs[::2], xs[1::3], xs[::-1], xs[::-3], xs[8:2:-2], xs[2:8:-1])
print(xs[100:], xs[-100:2], xs[5:100], xs[3:3], xs[-1:-11:-1])
s = "conformance"
print(s[1:4], s[::-1], s[::2], s[-4:], s[:0] == "", s[3:-3])
t = (1, 2, 3, 4, 5)
print(t[1:3], t[::-1], t[-2:], t[:1])
r = range(0, 20, 2)
print(list(r[2:5]), list(r[::-1]), r[3], r[-1], len(r[1:8:3]))
sl = slice(1, 8, 2)
print(xs[sl], s[sl], t[slice(3)], xs[slice(None, None, -4)])
print(sl.start, sl.stop, sl.step, slice(5).stop, slice(1, 2).step)
copy = xs[:]
copy.append(99)
print(len(xs), len(copy), copy is xs)
print("abc"[5:], "abc"[-5:-4], "héllo wörld"[1:8], "héllo"[::-1])
print([[1, 2], [3, 4]][1][::-1], "x"[0], "abc"[-1])
nested = [list(range(i)) for i in range(5)]
print([row[-2:] for row in nested])
print(xs[1:9][2:5][::-1])
