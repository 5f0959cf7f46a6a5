# Recursion through __exit__ under a raised recursion limit: the frames
# count toward the budget, so the run stops at the memory limit.
# obrix-args: --max-memory 64000000 --max-recursion 1000000 --max-duration 20
# expect-error: (MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes|RecursionError: maximum recursion depth exceeded.*)
class Nest:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        with Nest():
            pass


with Nest():
    pass
