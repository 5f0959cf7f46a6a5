# strip/lstrip/rstrip with a set of characters: ASCII sets over texts with
# longer characters at either end (a byte of one is never in an ASCII set),
# sets with longer characters, empty and None sets, texts stripped to
# nothing (identity is not printed: an unchanged text is a new str in
# Obrix). Then counts and affix tests with bounds on long texts, ASCII and
# not, around the position marks, repeated as the texts learn their
# positions (empty needles past the end differ on purpose: see
# search_methods.py).
texts = ["Curious,", ",,é,,", "é.,", ".,é", "éa.", "..", "", "x", "✓ab✓", "a\u00a0a", "é" * 50 + ".",
         ". " * 30 + "é", "日本.", ".日本", "\U0001f600.x.\U0001f600", "abc"]
sets = [".,;:!?", ".", "", None, "é", "é.,", "✓", "\u00a0", "a", "\U0001f600.", "日.", " ."]
out = []
for t in texts:
    for cs in sets:
        r = (t.strip(cs), t.lstrip(cs), t.rstrip(cs))
        out.append(r)
        out.append(tuple(x == t for x in r))
print(out)
words = "The quick, brown fox! jumps: over; the lazy dog?".split()
print([w.strip(".,;:!?").lower() for w in words], [w.rstrip(".,;:!?") == w for w in words])

long_texts = ["a" * 40_000 + "b", "é" * 20_000 + "x" + "é" * 20_000, ("ab✓" * 6000) + "é"]
bounds = [(0, 10), (-10, None), (1023, 1025), (1024, 2048), (16_383, 16_390), (20_000, 20_002), (5, 3),
          (-100_000, 4), (39_990, 100_000), (100_000, None), (-1, None)]
res = []
for t in long_texts:
    for rep in range(3):
        for lo, hi in bounds:
            args = (lo,) if hi is None else (lo, hi)
            res.append((t.count("a", *args), t.count("é", *args), t.count("ab", *args), t.count("✓é", *args),
                        t.startswith("é", *args), t.endswith("x", *args)))
        if rep == 1:
            res.append((len(t), t[1024], t[-1025]))
print(res)
print([b.count(b"a", lo, hi) for b in [b"a" * 70_000, b"ba" * 40_000]
       for lo, hi in [(0, 10), (-10, 80_000), (65_530, 65_540), (5, 3), (100_000, 100_001)]])
