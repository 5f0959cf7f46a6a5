# Reading one file again and again stops at the read budget: every read is
# charged, the file's content having been loaded once or not.
# requires-option: --workspace
# obrix-args: --workspace {workspace} --max-read-bytes 1000000 --max-os-calls 100000
# expect-error: obrix-run: read bytes limit exceeded: \d+ > 1000000
# runtime-expect-error: execution budget failure: read bytes limit exceeded: \d+ > 1000000
from pathlib import Path

Path("/workspace/data.bin").write_bytes(b"x" * 50000)
while True:
    with open("/workspace/data.bin", "rb") as f:
        f.read()
