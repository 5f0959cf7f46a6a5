# Lambdas: as keys, in data structures, immediately called, with defaults,
# closures, conditional bodies and nested lambdas.

people = [("ann", 31), ("bob", 25), ("cy", 31), ("di", 19)]
print(sorted(people, key=lambda p: p[1]))
print(sorted(people, key=lambda p: (-p[1], p[0])))
print(max(people, key=lambda p: p[1]), min(people, key=lambda p: len(p[0])))
print(list(map(lambda x: x * x, range(5))))
print(list(filter(lambda x: x % 3 == 0, range(10))))
print((lambda x, y=10: x + y)(5), (lambda: "no args")(), (lambda *a: a)(1, 2))
ops = {"add": lambda a, b: a + b, "sub": lambda a, b: a - b, "mul": lambda a, b: a * b}
print([ops[k](7, 3) for k in ["add", "sub", "mul"]])
sign = lambda v: "neg" if v < 0 else ("zero" if v == 0 else "pos")
print([sign(v) for v in [-2, 0, 3]])
adder = lambda n: lambda x: x + n
print(adder(3)(4), adder(-1)(1))
print((lambda **kw: sorted(kw))(b=1, a=2))
fs = [lambda: i for i in range(3)]
print([g() for g in fs])
print(sorted(["b", "A", "c", "B"], key=lambda s: s.lower()))
print(sorted([3, -1, 2, -5], key=abs, reverse=True))
compose = lambda f, g: lambda x: f(g(x))
print(compose(str, lambda x: x * 2)(21) + "!")
