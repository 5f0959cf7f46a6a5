# Graph search on a generated grid-with-shortcuts graph: breadth-first
# search with a deque, Dijkstra with a binary heap written in Python, and connected components by
# iterative depth-first search over dict-of-lists adjacency.
from collections import deque


# A binary heap of tuples on a plain list.
def heap_push(heap, item):
    heap.append(item)
    i = len(heap) - 1
    while i > 0:
        parent = (i - 1) >> 1
        if heap[parent] <= item:
            break
        heap[i] = heap[parent]
        i = parent
    heap[i] = item


def heap_pop(heap):
    last = heap.pop()
    if not heap:
        return last
    top = heap[0]
    n = len(heap)
    i = 0
    while True:
        child = 2 * i + 1
        if child >= n:
            break
        if child + 1 < n and heap[child + 1] < heap[child]:
            child += 1
        if last <= heap[child]:
            break
        heap[i] = heap[child]
        i = child
    heap[i] = last
    return top

W, H = 100, 100


def build():
    adj = {}
    for y in range(H):
        for x in range(W):
            n = y * W + x
            edges = []
            if x + 1 < W and (x * 7 + y * 3) % 11 != 0:
                edges.append((n + 1, 1 + (x * y) % 7))
            if y + 1 < H and (x * 5 + y) % 13 != 0:
                edges.append((n + W, 1 + (x + y) % 5))
            if (x * y) % 97 == 1:
                edges.append(((n * 31) % (W * H), 9))
            adj.setdefault(n, []).extend(edges)
            for m, w in edges:
                adj.setdefault(m, []).append((n, w))
    return adj


def bfs(adj, start):
    dist = {start: 0}
    q = deque([start])
    while q:
        u = q.popleft()
        d = dist[u] + 1
        for v, _ in adj[u]:
            if v not in dist:
                dist[v] = d
                q.append(v)
    return dist


def dijkstra(adj, start):
    dist = {start: 0}
    heap = [(0, start)]
    done = set()
    while heap:
        d, u = heap_pop(heap)
        if u in done:
            continue
        done.add(u)
        for v, w in adj[u]:
            nd = d + w
            if nd < dist.get(v, 1 << 60):
                dist[v] = nd
                heap_push(heap, (nd, v))
    return dist


def components(adj):
    seen = set()
    sizes = []
    for s in adj:
        if s in seen:
            continue
        seen.add(s)
        stack = [s]
        size = 0
        while stack:
            u = stack.pop()
            size += 1
            for v, _ in adj[u]:
                if v not in seen:
                    seen.add(v)
                    stack.append(v)
        sizes.append(size)
    return sizes


adj = build()
b = bfs(adj, W + 1)
d = dijkstra(adj, W + 1)
d2 = dijkstra(adj, W * H // 2 + W // 2)
c = components(adj)
print(len(b), max(b.values()), sum(d.values()), max(d2.values()), len(c), max(c))
