# Breadth-first search over a grid with walls: a deque of coordinate tuples,
# membership tests of fresh tuples against a set and a dict, tuple indexing.

from collections import deque
N = 200
walls = {(x, y) for x in range(N) for y in range(N) if (x * 7 + y * 3) % 11 == 0 and (x + y) % 3}
def bfs(start, goal):
    q = deque([start]); seen = {start: 0}
    while q:
        cur = q.popleft()
        if cur == goal:
            return seen[cur]
        x, y = cur
        for nxt in ((x+1, y), (x-1, y), (x, y+1), (x, y-1)):
            if 0 <= nxt[0] < N and 0 <= nxt[1] < N and nxt not in walls and nxt not in seen:
                seen[nxt] = seen[cur] + 1
                q.append(nxt)
    return -1
print(bfs((0, 0), (N - 1, N - 1)), bfs((5, 0), (0, N - 1)))
