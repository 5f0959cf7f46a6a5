# A cleared dict or set gives its memory back to the budget: filling three
# in turn, clearing each, fits where one full container fits.
# obrix-args: --max-memory 45000000
made = []
for make in (lambda: {i: None for i in range(300_000)}, lambda: {i for i in range(300_000)}):
    for _ in range(3):
        c = make()
        n = len(c)
        c.clear()
        made.append((c, n))
print("ok" if [n for _, n in made] == [300_000] * 6 and not any(c for c, _ in made) else "wrong")
