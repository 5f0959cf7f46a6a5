# Appending to one file costs the read budget nothing: the service's own
# re-reading of the file is not the program's read.
# requires-option: --workspace
# obrix-args: --workspace {workspace} --max-duration 20
block = "z" * 1023 + "\n"
for i in range(400):
    with open("/workspace/log.txt", "a") as f:
        f.write(block)
print("ok" if len(open("/workspace/log.txt").read()) == 400 * 1024 else "wrong")
