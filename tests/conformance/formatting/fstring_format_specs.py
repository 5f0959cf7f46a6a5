# f-string format specs: width, fill, alignment, sign, grouping, precision, types.
x = 3.14159
n = 1234567
s = "hi"
print(f"{x:.2f}|{x:10.3f}|{x:<10.1f}|{x:^10.2e}|{x:+.3g}")
print(f"{n:,}|{n:_}|{n:>12,}|{n:012d}|{n:x}|{n:#x}|{n:#o}|{n:b}|{n:#b}")
print(f"{s:>5}|{s:<5}|{s:^6}|{s:*^7}|{s!r}|{s!r:>8}")
print(f"{-5:05d}|{5:+d}|{5: d}|{-0.0:.1f}|{1e20:.3e}|{0.000123:g}|{123456789.0:g}")
print(f"{0.5:%}|{0.125:.1%}|{1/3:.5}|{2/3!s:.4}")
print(f"{'abc':.2}|{'x':3}|{7:3}|{True}|{True:d}|{None!r}")
w, p = 10, 3
print(f"{x:{w}.{p}f}|{n:>{w}}")
d = {"a": 1}
print(f"{d['a']}|{d}|{[1, 2]}|{(1,)}")
print(f"{{literal}}|{x=}|{n = }|{s=!s}")
print(f"{255:02X}|{255:08b}|{-255:x}|{3.0:.0f}|{2.5:.0f}|{3.5:.0f}")
print(f"{1e-7}|{1e16}|{1.5e300*1e10}|{float('nan')}|{-float('inf'):>6}")
print(f"{12345.678:,.2f}|{0.1+0.2}|{100:e}|{1234.5:.3g}|{1234.5:G}")
print(f"{'€':>4}|{'é':^5}|{42:c}|{ord('A'):c}")
print(f"{3:=+5}|{-3:=5}|{3.5:=+8.2f}|{1000000:_x}")
