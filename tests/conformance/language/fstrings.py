# f-strings: conversions, format specs, nested specs, the = specifier,
# expressions, quotes and braces.

name = "Ada"
n = 42
pi = 3.14159265
items = [1, 2, 3]
print(f"{name} has {n} items")
print(f"{name!r} {name!s} {items!r}")
print(f"[{n:5}] [{n:<5}] [{n:^5}] [{n:>5}] [{n:05}] [{n:+}]")
print(f"{pi:.2f} {pi:10.3f} {pi:<10.1f}| {pi:e} {pi:.3g}")
width, prec = 10, 3
print(f"[{pi:{width}.{prec}f}] [{name:>{width}}] [{name:{'*'}^{width}}]")
print(f"{n=} {pi=:.2f} {name=!s} {items = }")
print(f"{n + 1} {n * 2 = } {len(items)} {items[0]} {'nested'}")
print(f"{{literal braces}} {{{n}}}")
print(f"{255:x} {255:X} {255:#x} {255:o} {255:#o} {255:b} {255:#b}")
print(f"{1234567:,} {1234567:_} {1234567.891:,.2f} {0.25:.1%}")
print(f"{'left':<8}|{'right':>8}|{'mid':^8}|")
print(f"{-5:=+6} {5:=+6} {-3.5: } {3.5: }")
d = {"key": "value"}
print(f"{d['key']} {d}")
print(f"{'a' if n > 40 else 'b'}")
print(f"{n:{'>'}{8}}")
nested = f"{f'{n}':>6}"
print(nested, len(nested))
print(f"""multi
line {n}""")
print(f"{name}" f" and " f"{n}", "plain" f"{n}")
value = 12.5
print(f"{value:08.3f} {value:+.1f} {-value:g} {value:%}")
print(f"{True} {None} {False!r} {1e20} {1.5e-7} {0.1 + 0.2}")
print(f"{3:3}|{'s':3}|{2.5:6}|")
print(f"{'abcdef':.3} {'abcdef':>8.2}")
