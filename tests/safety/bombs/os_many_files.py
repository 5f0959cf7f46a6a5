# Creating small files without end stops at the OS-call budget; the files
# created so far are only in the run's view of the workspace.
# requires-option: --workspace
# obrix-args: --workspace {workspace} --max-os-calls 4000
# expect-error: obrix-run: OS calls limit exceeded: 4001 > 4000
# runtime-expect-error: execution budget failure: OS calls limit exceeded: 4001 > 4000
i = 0
while True:
    with open(f"/workspace/f{i}.txt", "w") as f:
        f.write("x")
    i += 1
