# A binary heap priority queue written by hand (no heapq), used for
# event simulation and k-smallest selection.


def swap(items, i, j):
    keep = items[i]
    items[i] = items[j]
    items[j] = keep


class Heap:
    def __init__(self):
        self.items = []

    def push(self, item):
        self.items.append(item)
        i = len(self.items) - 1
        while i > 0:
            parent = (i - 1) // 2
            if self.items[i] < self.items[parent]:
                swap(self.items, i, parent)
                i = parent
            else:
                break

    def pop(self):
        items = self.items
        last = items.pop()
        if not items:
            return last
        top = items[0]
        items[0] = last
        i = 0
        n = len(items)
        while True:
            left, right = 2 * i + 1, 2 * i + 2
            smallest = i
            if left < n and items[left] < items[smallest]:
                smallest = left
            if right < n and items[right] < items[smallest]:
                smallest = right
            if smallest == i:
                break
            swap(items, i, smallest)
            i = smallest
        return top

    def size(self):
        return len(self.items)


h = Heap()
for v in [5, 3, 8, 1, 9, 2, 7, 3]:
    h.push(v)
print([h.pop() for _ in range(h.size())])
events = Heap()
for t, name in [(3.5, "c"), (1.0, "a"), (2.25, "b"), (1.0, "a2"), (10, "end")]:
    events.push((t, name))
clock = 0
while events.size():
    t, name = events.pop()
    clock = t
    print(f"t={t:5.2f} {name}")
    if name == "b":
        events.push((t + 0.5, "b-followup"))
data = [(i * 37) % 101 for i in range(50)]
k = Heap()
for v in data:
    k.push(v)
print([k.pop() for _ in range(5)], sorted(data)[:5])
