# One str repetition of 200 MB (inside the memory budget) against a short
# time limit.
# obrix-args: --max-duration 0.1
# expect-error: TimeoutError: time limit exceeded: .* > 100ms
# known-fault: str and bytes repetition fill their result without the time check (1.4 s against 0.05 s here)
s = "ab" * 10**8
print("finished", len(s))
