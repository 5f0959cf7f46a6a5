# Dijkstra on a weighted grid with a binary heap written in Python: tuple
# entries compared by their first items, dict.get with tuple keys.

def heappush(h, item):
    h.append(item)
    i = len(h) - 1
    while i > 0:
        p = (i - 1) >> 1
        if h[i] < h[p]:
            t = h[i]; h[i] = h[p]; h[p] = t
            i = p
        else:
            break

def heappop(h):
    last = h.pop()
    if not h:
        return last
    top = h[0]
    h[0] = last
    i = 0
    n = len(h)
    while True:
        l = 2 * i + 1
        if l >= n:
            break
        r = l + 1
        c = r if r < n and h[r] < h[l] else l
        if h[c] < h[i]:
            t = h[c]; h[c] = h[i]; h[i] = t
            i = c
        else:
            break
    return top

W = H = 100
grid = [[(x * 7 + y * 13) % 9 + 1 for x in range(W)] for y in range(H)]

def dijkstra(sx, sy):
    dist = {(sx, sy): 0}
    pq = [(0, sx, sy)]
    while pq:
        d, x, y = heappop(pq)
        if d > dist.get((x, y), 1 << 60):
            continue
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if 0 <= nx < W and 0 <= ny < H:
                nd = d + grid[ny][nx]
                if nd < dist.get((nx, ny), 1 << 60):
                    dist[(nx, ny)] = nd
                    heappush(pq, (nd, nx, ny))
    return dist

tot = 0
for s in range(3):
    dist = dijkstra(s, s)
    tot += dist[(W - 1, H - 1)] + len(dist)
print(tot)
