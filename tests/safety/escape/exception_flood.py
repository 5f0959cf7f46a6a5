# An uncaught exception with a huge message is refused by the memory
# budget rather than copied out whole.
# obrix-args: --max-memory 16000000
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 16000000 bytes
raise ValueError("x" * 100_000_000)
