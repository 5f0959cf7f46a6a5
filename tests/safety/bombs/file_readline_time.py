# Reading a file line by line, or in small pieces, takes time linear in
# its size: each read continues where the last one stopped.
# requires-option: --workspace
# obrix-args: --workspace {workspace} --max-duration 1
from pathlib import Path

line = "é" * 10 + "x" * 40 + "\n"
Path("/workspace/log.txt").write_text("".join([line] * 40_000))
n = 0
with open("/workspace/log.txt") as f:
    while f.readline():
        n += 1
size = 0
with open("/workspace/log.txt") as f:
    while True:
        piece = f.read(64)
        if not piece:
            break
        size += len(piece)
with open("/workspace/log.txt", "rb") as f:
    lines = 0
    while f.readline():
        lines += 1
print("ok" if n == 40_000 and lines == 40_000 and size == 51 * 40_000 else f"wrong {n} {lines} {size}")
