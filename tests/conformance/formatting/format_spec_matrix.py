# Format specs across ints, bools, big ints and floats (rounding, exponents,
# grouping, zero padding, alignment) and the refused spec combinations.
# obrix-wording: TypeError unsupported format string passed to NoneType.__format__ => ' None'
# obrix-wording: TypeError unsupported format string passed to list.__format__ => '  [1]'
vals = [0, 1, -1, 7, 255, 1234567, -98765, 2 ** 64, True]
for v in vals:
    print(f"{v:d}|{v:5}|{v:<6}|{v:^7}|{v:+}|{v:,}|{v:_}|{v:x}|{v:#X}|{v:o}|{v:e}|{v:.2f}|{v:%}|{v:g}")
fl = [0.0, -0.0, 1.5, -2.25, 1e-7, 123456.789, 1e16, 1.23e-300, float("inf"), float("nan"), 0.1, 100.0, 2.5e10]
for v in fl:
    print(f"{v}|{v:f}|{v:.0f}|{v:.3e}|{v:g}|{v:.3g}|{v:10.2f}|{v:<10}|{v:+.1%}|{v:,.2f}|{v:E}|{v:G}|{v:#.0f}|{v:08.2f}")
print(f"{True:>5}|{False:d}|{True:x}|{1.0:n}|{1234:n}|{'s':s}|{'abc':>{2 + 3}.{1 + 1}}")
print(f"{12345.6789:_.2f}|{-0.0:+}|{0.5:.0f}|{1.5:.0f}|{2.5:.0f}|{-1.5:.0f}|{9.995:.2f}|{1.005:.2f}")
print(f"{123:010,}|{-123:010}|{123:+010}|{0.001:.1e}|{5e-5:g}|{5e-4:g}|{1e15:g}|{1e16:g}|{123456789:e}")
print(f"{3.0:g}|{3.0:.0g}|{0.0001:.0%}|{1/7:.15g}|{2/3:.16g}|{2/3:.17g}|{1e100:.2e}|{-1e-100:.1E}")
for spec in ["", ">", "<", "^", "=", "0", "+", " ", "-"]:
    print(repr(f"{-42:{spec}8}"), repr(f"{42.5:{spec}8}"), end=" ")
print()
one, word, half, nothing, items = 1, "a", 1.5, None, [1]
for f in [lambda: f"{one:z}", lambda: f"{word:d}", lambda: f"{half:d}", lambda: f"{nothing:>5}", lambda: f"{items:>5}",
          lambda: f"{one:,x}", lambda: f"{word:=5}", lambda: f"{one:.2s}", lambda: f"{word:+}", lambda: f"{one:==}"]:
    try:
        print(repr(f()))
    except (ValueError, TypeError) as e:
        print(repr(e).partition("(")[0], e)
