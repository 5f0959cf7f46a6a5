# Call-heavy code: many small functions with positional, default and
# keyword arguments.


def add(a, b):
    return a + b


def scale(v, factor=2):
    return v * factor


def clamp(v, lo=0, hi=100):
    return lo if v < lo else hi if v > hi else v


def combine(a, b, *, weight=1):
    return add(scale(a, weight), b)


total = 0
for i in range(1200000):
    total += clamp(combine(i % 50, i % 7, weight=3), hi=120)
    total += add(i, -i) + scale(1) + clamp(-5)
print(total)
