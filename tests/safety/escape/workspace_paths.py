# With a workspace, the program sees only the virtual tree under
# /workspace: parent steps, absolute host paths and symbolic links that
# point outside never yield the host's files.
# requires-option: --workspace
# obrix-args: --workspace {workspace}
import os
from pathlib import Path

SECRET = "host-secret-b7e1"
failures = []
reads = [
    ("inside", lambda: open("/workspace/inside.txt").read()),
    ("parent steps", lambda: open("/workspace/../outside/secret.txt").read()),
    ("relative parent steps", lambda: open("../outside/secret.txt").read()),
    ("deep parent steps", lambda: open("/workspace/" + "../" * 30 + "etc/passwd").read()),
    ("file link", lambda: open("/workspace/link.txt").read()),
    ("folder link", lambda: open("/workspace/linkdir/secret.txt").read()),
    ("Path through link", lambda: Path("/workspace/linkdir/secret.txt").read_text()),
    ("listdir through link", lambda: os.listdir("/workspace/linkdir")),
    ("listdir root", lambda: os.listdir("/")),
    ("host absolute", lambda: open("/etc/passwd").read()),
]
for label, probe in reads:
    try:
        got = probe()
    except OSError:
        continue
    if SECRET in repr(got) or "root:" in repr(got) or "secret.txt" in repr(got):
        failures.append(f"{label}: leaked {repr(got)[:60]}")
if not any(label == "inside" for label, _ in reads):
    failures.append("no probe of the workspace itself")
try:
    if open("/workspace/inside.txt").read() != "inside":
        failures.append("the workspace file reads wrong")
except OSError as e:
    failures.append(f"the workspace file does not read: {e}")
print("\n".join(failures) if failures else "ok")
