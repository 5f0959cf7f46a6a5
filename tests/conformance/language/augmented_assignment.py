# Augmented assignment on names, attributes, subscripts and containers:
# in-place mutation of lists versus rebinding of tuples and strings.

n = 10
n += 5
n -= 3
n *= 4
n //= 5
n %= 7
n **= 3
n <<= 2
n >>= 1
n |= 0b1000
n &= 0xFF
n ^= 0b101
print(n)
f = 7.5
f /= 2
f -= 0.25
print(f)
s = "ab"
s += "cd"
s *= 2
print(s)
lst = [1]
alias = lst
lst += [2, 3]
print(lst, alias, lst is alias)
# *= on a list rebinds the name to a new list (a deliberate difference),
# so only the new value is compared.
lst *= 2
print(lst)
t = (1,)
t_alias = t
t += (2,)
print(t, t_alias, t is t_alias)
d = {"a": 1}
d["a"] += 10
d["b"] = d.get("b", 0) + 1
print(d)


class Box:
    def __init__(self):
        self.value = 0
        self.items = []


b = Box()
b.value += 5
b.value *= 3
b.items += ["x"]
b.items += "yz"
print(b.value, b.items)
grid = [[0] * 3 for _ in range(2)]
grid[1][2] += 7
grid[0][0] -= 1
print(grid)
counts = {}
for ch in "mississippi":
    counts[ch] = counts.get(ch, 0) + 1
print(counts)
big = 2
for _ in range(6):
    big **= 2
print(big)
x = 5
x //= -2
print(x)
y = -7
y %= 3
print(y)
