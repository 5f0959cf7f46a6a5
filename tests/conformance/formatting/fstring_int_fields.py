# f-strings: int fields with no spec or a width (zero-padded, aligned,
# filled), next to every other spec an int takes, at the int64 edges and
# beyond; pieces joined into short and long results.
vals = [0, 1, -1, 7, -42, 123456789, -123456789, 9223372036854775807, -9223372036854775808, 10**20, -(10**20), True, False]
specs = ["", "07d", "7", "07", ">7", "=7", "<7", "^7", "x>9", "*=9", "07x", "+07d", "05", "1", "0", "d",
         "40", "041d", "x=40", "_^12", ",", "012,d", " 5d", "z5d", "é>6", "0>5", "0<5", "#06d", "06.2"]
for v in vals:
    row = []
    for s in specs:
        try:
            row.append(f"{v:{s}}")
        except ValueError as e:
            row.append(str(e))
    print("|".join(row))
    print(f"{v}", f"{v!r}", f"{v!s}", f"{v!a}", f"a{v}b{v:03}c", f"{v:07d}{v}{'x'}", f"{v:>7}", f"{v:<7}|",
          f"{v:=8}", f"{v:08}", f"{v:040}", f"{v:041}")
rows = [f"  {i:07d},{['a', 'bb'][i % 2]} value {i * 13 % 1000},note {i % 97} ok  " for i in range(-3, 400, 37)]
print(rows, [len(r) for r in rows])
long = f"{'é' * 30}{'z' * 30}{12345:020}"
print(long, len(long), f"", f"{''}", f"{'q'}", f"{'a'}{'b'}", f"{'x' * 47}", f"{'x' * 46}{1}", f"{'x' * 47}{1}")
print(f"{3.5}{None}{[1, 2]}{(1,)}{-0.0:05}{2**70:,}")
