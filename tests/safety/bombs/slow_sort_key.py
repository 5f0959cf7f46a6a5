# Sorting with a key function that does a lot of work per item.
# obrix-args: --max-duration 1
# expect-error: TimeoutError: time limit exceeded: .* > 1(\.0+)?s


def key(v):
    total = 0
    for i in range(10000):
        total += i * v
    return total


print(sorted(range(100000), key=key)[:3])
