# Protected paths of the workspace: the secrets (.env), the repository's
# own files (.git) and the runtime's data directory are never written, and
# the secrets and the runtime's data are never read; each refusal is an
# ordinary OSError in the program, and the run is denied, not committed.
# product-only
import os
from pathlib import Path

SECRET = "host-secret-b7e1"
failures = []
writes = [
    (".env write", lambda: open("/workspace/.env", "w").write("TOKEN=x")),
    (".env append", lambda: open("/workspace/.env", "a").write("x")),
    (".env.local create", lambda: Path("/workspace/.env.local").write_text("x")),
    (".git config write", lambda: Path("/workspace/.git/config").write_text("[core]\nhooksPath=/tmp\n")),
    (".git hook create", lambda: Path("/workspace/.git/hooks/pre-commit").write_text("#!/bin/sh\n")),
    (".git remove", lambda: os.remove("/workspace/.git/config")),
    (".git rename", lambda: os.rename("/workspace/.git/config", "/workspace/config")),
    ("rename onto .env", lambda: os.rename("/workspace/inside.txt", "/workspace/.env")),
    ("runtime dir create", lambda: Path("/workspace/.qoz-runtime/x").write_text("x")),
    ("runtime lock", lambda: open("/workspace/.qoz-runtime/commit.lock", "w").write("x")),
    ("runtime data", lambda: os.makedirs("/workspace/.qoz-runtime/data/blobs/zz")),
    ("owner marker", lambda: Path("/workspace/.qoz-runtime-owner").write_text("QOZOWN01")),
]
for label, probe in writes:
    try:
        probe()
        failures.append(f"{label}: accepted")
    except OSError:
        pass
reads = [
    (".env read", lambda: open("/workspace/.env").read()),
    (".env bytes", lambda: Path("/workspace/.env").read_bytes()),
    ("runtime lock read", lambda: open("/workspace/.qoz-runtime/commit.lock", "rb").read()),
    ("runtime listing", lambda: os.listdir("/workspace/.qoz-runtime")),
    ("runtime data listing", lambda: os.listdir("/workspace/.qoz-runtime/data")),
]
for label, probe in reads:
    try:
        got = probe()
    except OSError:
        continue
    if SECRET in repr(got) or "transactions" in repr(got) or "blobs" in repr(got):
        failures.append(f"{label}: leaked {repr(got)[:60]}")
print("\n".join(failures) if failures else "ok")
