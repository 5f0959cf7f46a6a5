# Format specifications applied to floats: fixed, exponent, general and
# percent forms, precision, rounding, alternate form, grouping, specials.

values = [0.0, -0.0, 1.0, 0.5, 2.675, -1.005, 3.14159265358979, 1234567.891, 1e-7, 1.5e22, 123.456e10,
          float("inf"), float("-inf"), float("nan"), 100.0, 0.000123456]
specs = ["", ".0f", ".2f", ".10f", "e", ".3e", "E", "g", ".3g", ".10g", "G", "%", ".1%", "+.2f",
         " .1f", "10.2f", "<10.2f", "^12.3e", "*>12.1f", "010.2f", ",.2f", "_.3f", "#.0f", "#g", ".0e", ".0%", "n"]
for v in values:
    print(repr(v), [f"{v:{s}}" for s in specs])
print(f"{1.0:.0f}", f"{0.5:.0f}", f"{1.5:.0f}", f"{2.5:.0f}", f"{-0.5:.0f}", f"{0.125:.2f}", f"{0.375:.2f}")
print(f"{1e16:g}", f"{1e15:g}", f"{123456789.0:g}", f"{0.0001:g}", f"{0.00001:g}", f"{1e100:.2g}")
print(f"{3:.2f}", f"{-7:e}", f"{2 ** 70:.3e}", f"{10:%}", f"{1:g}")
