# Ten thousand small appends to one workspace file: the file's versions
# must not pile up in memory.
# requires-option: --workspace
# obrix-args: --workspace {workspace} --max-memory 16000000 --max-duration 20 --max-os-calls 30000 --max-read-bytes 2000000000 --max-write-bytes 2000000000
with open("/workspace/log.txt", "a") as f:
    for i in range(10000):
        f.write(f"line {i:05d}\n")
        f.flush()
text = open("/workspace/log.txt").read()
print("ok" if len(text) == 110000 and text.endswith("line 09999\n") else f"wrong: {len(text)}")
