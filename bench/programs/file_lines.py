# bench-workspace
# Reading a 2 MB text file line by line, in 64-character pieces and as
# binary lines.
from pathlib import Path

Path("log.txt").write_text("".join(["é" * 10 + "x" * 40 + "\n"] * 40_000))
lines = chars = 0
for _ in range(3):
    with open("log.txt") as f:
        while f.readline():
            lines += 1
    with open("log.txt") as f:
        while True:
            piece = f.read(64)
            if not piece:
                break
            chars += len(piece)
    with open("log.txt", "rb") as f:
        while f.readline():
            lines += 1
print(lines, chars)
