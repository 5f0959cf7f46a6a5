# Formatting-heavy output: many printed lines of ints, floats and f-strings.

for i in range(50000):
    print(i, i * 0.5, f"{i:>8}|{i / 3:.4f}|{i * 1.5:e}|{i:x}")
