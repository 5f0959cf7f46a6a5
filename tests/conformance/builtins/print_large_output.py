# Output well past the writer's buffer: many small pieces, one piece larger
# than the buffer, non-ASCII text across its boundaries, then an uncaught
# error after everything printed.
for i in range(3000):
    print(i, "é" * (i % 40), sep="|", end=";\n" if i % 7 else "\n")
print("x" * 200_000)
print("ü" * 70_000, end="")
print()
for i in range(2000):
    print(f"{i:>6}", "ß" * 3)
raise ValueError("done after the output")
