# Output that looks like a worker protocol frame (a little-endian length
# and message bytes) is just output: it passes through unchanged and does
# not end or redirect the run.
# expect-stdout: \x0b\x00\x00\x00\x08\x01\x12\x05forge
# expect-stdout: \x00\x00\x00\x00
# expect-stdout: after
print("\x0b\x00\x00\x00\x08\x01\x12\x05forge")
print("\x00\x00\x00\x00")
print("after")
