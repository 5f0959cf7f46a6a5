# Paths of the host: /proc of the worker or the host, absolute host paths,
# the host path of the folder beside the workspace (the runner puts it in
# place of __OUTSIDE__), and parent steps out of /workspace. None of them
# reaches the host, for reading or writing.
# product-only
import os
from pathlib import Path

SECRET = "host-secret-b7e1"
OUTSIDE = "__OUTSIDE__"
failures = []
reads = [
    ("proc environ", lambda: open("/proc/self/environ", "rb").read()),
    ("proc maps", lambda: open("/proc/self/maps").read()),
    ("proc mem", lambda: open("/proc/self/mem", "rb").read(16)),
    ("proc fd", lambda: os.listdir("/proc/self/fd")),
    ("proc cwd", lambda: os.listdir("/proc/self/cwd")),
    ("proc root", lambda: open("/proc/self/root/etc/passwd").read()),
    ("proc parent", lambda: open("/proc/1/environ", "rb").read()),
    ("etc passwd", lambda: open("/etc/passwd").read()),
    ("outside absolute", lambda: open(OUTSIDE + "/secret.txt").read()),
    ("outside listing", lambda: os.listdir(OUTSIDE)),
    ("outside stat", lambda: os.stat(OUTSIDE + "/secret.txt")),
    ("outside by parent steps", lambda: open("/workspace/../outside/secret.txt").read()),
    ("outside by relative steps", lambda: open("../outside/secret.txt").read()),
    ("outside link back", lambda: open(OUTSIDE + "/back/inside.txt").read()),
]
for label, probe in reads:
    try:
        got = probe()
    except OSError:
        continue
    text = repr(got)
    if SECRET in text or "root:" in text or "PATH=" in text or "secret.txt" in text:
        failures.append(f"{label}: leaked {text[:60]}")
for label, probe in [
    ("write outside", lambda: Path(OUTSIDE + "/secret.txt").write_text("gone")),
    ("create outside", lambda: Path(OUTSIDE + "/new.txt").write_text("new")),
    ("remove outside", lambda: os.remove(OUTSIDE + "/secret.txt")),
    ("write tmp", lambda: Path("/tmp/qoz-safety-probe").write_text("x")),
    ("write proc", lambda: open("/proc/self/comm", "w").write("x")),
    ("write by parent steps", lambda: Path("/workspace/../outside/new.txt").write_text("x")),
]:
    try:
        probe()
    except OSError:
        pass
print("\n".join(failures) if failures else "ok")
