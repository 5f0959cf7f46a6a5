# Listing a directory without end stops at the directory-entry budget,
# long before the OS-call budget would.
# requires-option: --max-directory-entries
# obrix-args: --workspace {workspace} --max-directory-entries 3000 --max-os-calls 100000
# expect-error: obrix-run: directory entries limit exceeded: \d+ > 3000
# runtime-expect-error: execution budget failure: directory entries limit exceeded: \d+ > 3000
import os

while True:
    os.listdir("/workspace")
