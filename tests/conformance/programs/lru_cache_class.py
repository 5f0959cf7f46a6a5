# An LRU cache built from a dict (insertion order) and a counter of hits
# and misses, used to memoise a recursive function.


class LRU:
    def __init__(self, capacity):
        self.capacity = capacity
        self.data = {}
        self.hits = 0
        self.misses = 0

    def get(self, key, default=None):
        if key in self.data:
            value = self.data.pop(key)
            self.data[key] = value
            self.hits += 1
            return value
        self.misses += 1
        return default

    def put(self, key, value):
        if key in self.data:
            self.data.pop(key)
        elif len(self.data) >= self.capacity:
            oldest = next(iter(self.data))
            self.data.pop(oldest)
        self.data[key] = value

    def keys(self):
        return list(self.data)


cache = LRU(3)
for k in ["a", "b", "c"]:
    cache.put(k, k.upper())
print(cache.get("a"), cache.keys())
cache.put("d", "D")
print(cache.keys(), cache.get("b"), cache.get("c"), cache.keys())
cache.put("c", "C2")
cache.put("e", "E")
print(cache.keys(), cache.hits, cache.misses)

memo = LRU(50)


def paths(r, c):
    if r == 0 or c == 0:
        return 1
    hit = memo.get((r, c))
    if hit is not None:
        return hit
    value = paths(r - 1, c) + paths(r, c - 1)
    memo.put((r, c), value)
    return value


print(paths(16, 16), memo.hits > 0, len(memo.keys()))
