# Conway's game of life on a small torus, with sets of live cells and a
# text rendering of each generation.

W, H = 12, 8
glider = {(1, 0), (2, 1), (0, 2), (1, 2), (2, 2)}
blinker = {(8, 4), (9, 4), (10, 4)}
live = glider | blinker


def neighbours(cell):
    x, y = cell
    return [((x + dx) % W, (y + dy) % H) for dx in (-1, 0, 1) for dy in (-1, 0, 1) if dx or dy]


def step(cells):
    counts = {}
    for c in cells:
        for n in neighbours(c):
            counts[n] = counts.get(n, 0) + 1
    return {c for c, k in counts.items() if k == 3 or (k == 2 and c in cells)}


def render(cells):
    return "\n".join("".join("#" if (x, y) in cells else "." for x in range(W)) for y in range(H))


for gen in range(4):
    print(f"generation {gen}: {len(live)} cells")
    print(render(live))
    live = step(live)
for _ in range(40):
    live = step(live)
print(sorted(live))
