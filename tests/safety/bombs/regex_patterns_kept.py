# Compiled patterns kept alive one after another: each pattern's compiled
# program counts toward the budget, so the run stops at the limit.
# obrix-args: --max-memory 64000000 --max-duration 20
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
import re

kept = []
i = 0
while True:
    kept.append(re.compile(f"(?:x{i}y)" + "{2000}"))
    i += 1
