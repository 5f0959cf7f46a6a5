# An append reads the file it extends: every append charges the file's size
# to the read budget, so appending to one growing file ends at that budget
# (here after some 360 appends of 1 KiB), as reading it each time would.
# requires-option: --workspace
# obrix-args: --workspace {workspace} --max-duration 20
# expect-error: (obrix-run: )?read bytes limit exceeded: \d+ > 67108864
# runtime-expect-error: .*read bytes limit exceeded: \d+ > 67108864
block = "z" * 1023 + "\n"
for i in range(400):
    with open("/workspace/log.txt", "a") as f:
        f.write(block)
print("not reached")
