# Containers filled from an endless iterator end at the time limit; a
# growth of their storage looks at the clock before it copies.
# obrix-args: --max-duration 0.1
# expect-error: TimeoutError: time limit exceeded: .* > 100ms
import itertools

items = []
items.extend(itertools.count())
