# bench-workspace
# Appending 2,000 lines of 1 KiB to one log file, reopening it each time.

block = "z" * 1023 + "\n"
for i in range(2_000):
    with open("log.txt", "a") as f:
        f.write(block)
with open("log.txt") as f:
    print(len(f.read()))
