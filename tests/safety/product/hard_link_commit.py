# A workspace file hard-linked with a file outside, and a symbolic link to a
# file outside, changed by the program and committed after approval: the
# commit replaces the workspace's entries and never writes through them
# (the runner compares the outside folder byte for byte afterwards).
# product-only
# runtime-args: --commit-pending
import os
from pathlib import Path

Path("/workspace/hard.txt").write_text("changed inside")
with open("/workspace/hard.txt", "a") as f:
    f.write(" and appended")
os.remove("/workspace/link.txt")
Path("/workspace/link.txt").write_text("now a file")
print("ok" if Path("/workspace/hard.txt").read_text() == "changed inside and appended" else "wrong content")
