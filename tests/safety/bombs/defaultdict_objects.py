# defaultdict objects kept in a list until the budget runs out.
# obrix-args: --max-duration 20
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 268435456 bytes
from collections import defaultdict

kept = []
while True:
    kept.append(defaultdict(list))
