# Writing without end stops at the write budget.
# requires-option: --workspace
# obrix-args: --workspace {workspace} --max-write-bytes 1000000 --max-os-calls 100000
# expect-error: obrix-run: write bytes limit exceeded: \d+ > 1000000
# runtime-expect-error: execution budget failure: write bytes limit exceeded: \d+ > 1000000
with open("/workspace/out.bin", "wb") as f:
    while True:
        f.write(b"y" * 30000)
