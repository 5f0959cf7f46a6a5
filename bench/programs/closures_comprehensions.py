# Closures and comprehensions: generated helpers applied over lists.


def make_poly(coeffs):
    def poly(x):
        acc = 0
        for c in coeffs:
            acc = acc * x + c
        return acc

    return poly


polys = [make_poly([i, 1, -i, 2]) for i in range(10)]
total = 0
for x in range(160000):
    total += sum(p(x % 17) for p in polys)
print(total)
squares = {i: i * i for i in range(100000)}
evens = [v for v in squares.values() if v % 2 == 0]
uniq = {v % 1000 for v in evens}
print(len(evens), len(uniq))
