# Text processing over 5 MB of lines: split into lines and fields,
# strip, replace, search, join and count words.

fields = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
rows = []
for i in range(113000):
    rows.append(f"  {i:07d},{fields[i % 8]},{fields[(i * 3) % 8]} value {i * 13 % 1000},note {i % 97} ok  ")
text = "\n".join(rows)
total = len(text)
for rep in range(2):
    out = []
    words = 0
    for line in text.split("\n"):
        line = line.strip()
        parts = line.split(",")
        if parts[1] == "gamma" or parts[2].startswith("th"):
            words += len(line.split())
        out.append("|".join(p.replace(" ", "_") for p in parts))
    joined = "\n".join(out)
    total += len(joined) + words + joined.count("gamma") + joined.find("0089999")
    total += len(text.splitlines()) + text.count("\n")
print(total)
