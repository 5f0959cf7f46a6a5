# Graph algorithms on dict adjacency lists: BFS shortest paths, DFS order,
# topological sort, connected components and Dijkstra with a sorted list.
from collections import deque

edges = [("a", "b", 4), ("a", "c", 1), ("c", "b", 2), ("b", "d", 5), ("c", "d", 8), ("d", "e", 3), ("f", "g", 1)]
graph = {}
for u, v, w in edges:
    graph.setdefault(u, []).append((v, w))
    graph.setdefault(v, [])


def bfs(start):
    dist = {start: 0}
    queue = deque([start])
    while queue:
        node = queue.popleft()
        for nxt, _ in graph[node]:
            if nxt not in dist:
                dist[nxt] = dist[node] + 1
                queue.append(nxt)
    return dist


def dfs(start, seen=None):
    if seen is None:
        seen = []
    seen.append(start)
    for nxt, _ in sorted(graph[start]):
        if nxt not in seen:
            dfs(nxt, seen)
    return seen


def topo_sort():
    indegree = {n: 0 for n in graph}
    for n in graph:
        for m, _ in graph[n]:
            indegree[m] += 1
    ready = sorted(n for n, d in indegree.items() if d == 0)
    order = []
    while ready:
        n = ready.pop(0)
        order.append(n)
        for m, _ in graph[n]:
            indegree[m] -= 1
            if indegree[m] == 0:
                ready.append(m)
                ready.sort()
    return order


def components():
    undirected = {n: set() for n in graph}
    for u, v, _ in edges:
        undirected[u].add(v)
        undirected[v].add(u)
    seen, comps = set(), []
    for n in sorted(undirected):
        if n in seen:
            continue
        stack, comp = [n], []
        seen.add(n)
        while stack:
            cur = stack.pop()
            comp.append(cur)
            for m in sorted(undirected[cur]):
                if m not in seen:
                    seen.add(m)
                    stack.append(m)
        comps.append(sorted(comp))
    return comps


def dijkstra(start):
    dist = {start: 0}
    frontier = [(0, start)]
    done = set()
    while frontier:
        frontier.sort()
        d, node = frontier.pop(0)
        if node in done:
            continue
        done.add(node)
        for nxt, w in graph[node]:
            nd = d + w
            if nxt not in dist or nd < dist[nxt]:
                dist[nxt] = nd
                frontier.append((nd, nxt))
    return dist


print(bfs("a"))
print(dfs("a"))
print(topo_sort())
print(components())
print(dijkstra("a"), dijkstra("f"))
