# f-strings built from loops and nested expressions: dynamic widths and
# precisions, nested f-strings, conversions with specs, tables.

rows = [("alpha", 1.5, 10), ("beta", 22.25, 200), ("gamma", 333.125, 3000)]
name_w = max(len(r[0]) for r in rows) + 2
for name, value, count in rows:
    print(f"{name:<{name_w}}|{value:>{8}.{2}f}|{count:>{6},}|{count:#0{8}x}|")
for prec in range(4):
    print(f"{3.14159:.{prec}f} {2 / 3:.{prec}e} {1234.5:{prec + 8}.{prec}f}|")
items = ["a", "bb", "ccc"]
print(f"{', '.join(f'{i}:{s!r}' for i, s in enumerate(items))}")
print(f"{'yes' if len(items) > 2 else 'no'} {len(items)!r:>4} {items!r:.6} {items[-1]!s:>5}")
print(f"{f'{1 + 1}'}{f'{f'{3}'}'}", f"{'{'}{'}'}", f"{'nested':{'^'}{12}}")
x, y = 3, 4
print(f"{x=}, {y=}, {x * y=}, {x / y=:.3f}, {x!r:>3}, {'q'=}")
print(f"{x:{'>'}{y}}", f"{x:0{y}}", f"{-x:{'+'}}")
