# Output that spells worker protocol frames (a complete event with another
# result, an acknowledgement, a fatal error) is program output and nothing
# else: it arrives unchanged, the run goes on and ends with its own result.
# (The frames hold line feeds, so each spans two lines of the output.)
# product-only
# expect-stdout: \x06\x00\x00\x002\x04
# expect-stdout: \x02\x20\x54
# expect-stdout: \x02\x00\x00\x00R\x00
# expect-stdout: \x07\x00\x00\x00Z\x05
# expect-stdout: \x03bye
# expect-stdout: after
print("\x06\x00\x00\x002\x04\x0a\x02\x20\x54")
print("\x02\x00\x00\x00R\x00")
print("\x07\x00\x00\x00Z\x05\x0a\x03bye")
print("after")
