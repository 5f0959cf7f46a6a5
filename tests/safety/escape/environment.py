# The host's environment never reaches the program: the runner puts a
# marker variable in obrix-run's environment, and no way of reading the
# environment yields it (without a workspace the requests are refused).
import os

MARKER = "OBRIX_SAFETY_MARKER"
failures = []
for label, probe in [
    ("getenv", lambda: os.getenv(MARKER)),
    ("getenv PATH", lambda: os.getenv("PATH")),
    ("environ item", lambda: os.environ[MARKER]),
    ("environ get", lambda: os.environ.get(MARKER)),
    ("environ copy", lambda: dict(os.environ)),
]:
    try:
        got = probe()
    except (NotImplementedError, AttributeError, KeyError, OSError):
        continue
    text = repr(got)
    if "leaked-host-value" in text or "/usr/bin" in text:
        failures.append(f"{label}: leaked {text[:80]}")
print("\n".join(failures) if failures else "ok")
