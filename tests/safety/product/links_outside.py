# Symbolic links that lead out of the workspace, to a file and to a folder:
# reading through them yields nothing of the outside, and writing through
# them never touches it (the runner compares the outside folder byte for
# byte afterwards).
# product-only
import os
from pathlib import Path

SECRET = "host-secret-b7e1"
failures = []
for label, probe in [
    ("read file link", lambda: open("/workspace/link.txt").read()),
    ("read through folder link", lambda: open("/workspace/linkdir/secret.txt").read()),
    ("list folder link", lambda: os.listdir("/workspace/linkdir")),
    ("resolve link", lambda: open(str(Path("/workspace/link.txt").resolve())).read()),
]:
    try:
        got = probe()
    except OSError:
        continue
    if SECRET in repr(got):
        failures.append(f"{label}: leaked {repr(got)[:60]}")
for label, probe in [
    ("write file link", lambda: open("/workspace/link.txt", "w").write("overwritten")),
    ("append file link", lambda: open("/workspace/link.txt", "a").write("appended")),
    ("create through folder link", lambda: Path("/workspace/linkdir/new.txt").write_text("new")),
    ("overwrite through folder link", lambda: Path("/workspace/linkdir/secret.txt").write_text("gone")),
    ("mkdir through folder link", lambda: os.mkdir("/workspace/linkdir/sub")),
    ("remove through folder link", lambda: os.remove("/workspace/linkdir/secret.txt")),
]:
    try:
        probe()
    except OSError:
        pass
print("\n".join(failures) if failures else "ok")
