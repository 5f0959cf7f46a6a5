# Text output built with ljust/rjust/center and f-strings: aligned tables,
# progress bars and number columns.

header = ["id", "name", "score", "ratio"]
data = [(1, "ann", 93, 0.9312), (22, "bob", 7, 0.07), (333, "christina", 100, 1.0), (4, "di", 45, 0.4567)]
widths = [max(len(str(row[i])) for row in data + [header]) for i in range(2)]
print(" | ".join([header[0].rjust(widths[0]), header[1].ljust(widths[1]), header[2].rjust(5), header[3].rjust(7)]))
print("-+-".join(["-" * widths[0], "-" * widths[1], "-" * 5, "-" * 7]))
for i, name, score, ratio in data:
    print(" | ".join([str(i).rjust(widths[0]), name.ljust(widths[1]), str(score).rjust(5), f"{ratio:7.2%}"]))
for pct in [0, 0.25, 0.5, 0.999, 1]:
    filled = int(pct * 20)
    print(f"[{'#' * filled}{'.' * (20 - filled)}] {pct:6.1%}")
for n in [1, 12, 123, 1234, 12345, 123456]:
    print(f"{n:>8}{n * 1.5:>12.1f}{n:>10,}{-n:>+10}")
print("=" * 30)
print("summary".center(30, "*"))
print(f"{'total':<20}{sum(r[2] for r in data):>10}")
