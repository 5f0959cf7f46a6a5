# Instances of a two-field dataclass kept in a list until the budget runs out.
# obrix-args: --max-memory 64000000 --max-duration 20
# expect-error: MemoryError: memory limit exceeded: \d+ bytes > 64000000 bytes
from dataclasses import dataclass


@dataclass
class Point:
    x: int
    y: int


kept = []
while True:
    kept.append(Point(1, 2))
