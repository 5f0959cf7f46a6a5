# bench-workspace
# Writing 20,000 lines of non-ASCII text through one file object, then
# reading them back.

with open("out.txt", "w") as f:
    for i in range(20_000):
        f.write(f"line {i}: {'é' * 8}{'x' * 40}\n")
with open("out.txt") as f:
    print(len(f.read()))
