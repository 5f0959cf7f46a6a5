# Format specifications applied to ints: width, fill, alignment, sign,
# alternate forms, grouping, zero padding, and the presentation types.

values = [0, 7, -7, 255, -255, 1234567, -1234567, 2 ** 64, -(2 ** 70)]
specs = ["", "5", "<6", ">6", "^7", "*^9", "+", " ", "-", "05", "+08", "=8", "x", "#x", "#X",
         "o", "#o", "b", "#b", ",", "_", "_x", "#_b", ",d", "10,", "d", "n", "e", ".2f", "%", "#012x"]
for v in values:
    print(v, [f"{v:{s}}" for s in specs])
print(f"{65:c}", f"{0x1F600:c}", f"{True:d}", f"{False:5}", f"{True:>6}", f"{True!s:>6}")
print(f"{12:=+8}", f"{-12:0=8}", f"{12:#>+8x}", f"{1000000:_d}", f"{-1000:,}")
