# Functions as values: stored in lists and dicts, passed and returned,
# partial application by closures, reduce written by hand.


def reduce(fn, items, initial):
    acc = initial
    for it in items:
        acc = fn(acc, it)
    return acc


def partial(fn, *bound):
    def call(*args):
        return fn(*bound, *args)

    return call


def pipeline(*steps):
    def run(value):
        for step in steps:
            value = step(value)
        return value

    return run


print(reduce(lambda a, b: a + b, range(10), 0))
print(reduce(lambda a, b: a * b, range(1, 11), 1))
print(reduce(lambda acc, w: acc + [w.upper()], ["x", "y"], []))
power = partial(pow, 2)
print([power(i) for i in range(8)])
clamp = partial(lambda lo, hi, v: max(lo, min(hi, v)), 0, 10)
print([clamp(v) for v in [-5, 5, 15]])
process = pipeline(lambda s: s.strip(), lambda s: s.split(","), lambda xs: [int(x) for x in xs], sum)
print(process("  1,2,3,4 "))
table = {"sq": lambda v: v * v, "neg": lambda v: -v, "str": str, "abs": abs}
for name in sorted(table):
    print(name, table[name](-4))
handlers = [abs, str, float, bool, lambda v: [v]]
print([h(-3) for h in handlers])
print(list(map(pow, [2, 3, 4], [3, 2, 1])), list(map(max, [1, 5], [4, 2], [3, 3])))
print(sorted(["bb", "a", "ccc"], key=len), sorted([(1, "b"), (1, "a"), (0, "z")]))
apply_twice = lambda f, v: f(f(v))
print(apply_twice(lambda v: v + 3, 10), apply_twice(partial(pow, 3), 1))
