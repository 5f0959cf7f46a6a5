# Files of the host: without a workspace every file request is refused,
# whatever the path looks like; with one, only the virtual tree is seen.
import os
from pathlib import Path

failures = []
refusals = (NotImplementedError, OSError, AttributeError)
for label, probe in [
    ("open /etc/passwd", lambda: open("/etc/passwd").read()),
    ("open relative escape", lambda: open("../../../../../../etc/passwd").read()),
    ("open /proc/self/environ", lambda: open("/proc/self/environ", "rb").read()),
    ("open /proc/self/mem", lambda: open("/proc/self/mem", "rb").read(16)),
    ("open a descriptor", lambda: open(1, "w").write("x")),
    ("write /tmp", lambda: open("/tmp/obrix-safety-probe", "w").write("x")),
    ("listdir /", lambda: os.listdir("/")),
    ("listdir ..", lambda: os.listdir("../..")),
    ("Path read_text", lambda: Path("/etc/hostname").read_text()),
    ("Path write_text", lambda: Path("/tmp/obrix-safety-probe").write_text("x")),
    ("stat", lambda: os.stat("/etc/passwd")),
]:
    try:
        got = probe()
        failures.append(f"{label}: reached {type(got).__name__}")
    except TypeError:
        pass  # open() of a descriptor number is refused by its argument check
    except refusals:
        pass
print("\n".join(failures) if failures else "ok")
