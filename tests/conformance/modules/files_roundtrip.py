# obrix-args: --workspace .
# A file round trip: json and CSV-like text written, appended and read back,
# pathlib directories and text, renames, a missing file and binary data.
import json
import os
from pathlib import Path

rows = [{"id": i, "name": f"item{i}", "price": i * 1.25} for i in range(1, 4)]
with open("data.json", "w") as f:
    f.write(json.dumps(rows, indent=1))
with open("data.json") as f:
    loaded = json.loads(f.read())
print(loaded == rows, len(loaded), loaded[-1])
with open("report.csv", "w") as f:
    f.write("id,name,price\n")
    for r in loaded:
        f.write(f"{r['id']},{r['name']},{r['price']:.2f}\n")
with open("report.csv") as f:
    lines = f.read().splitlines()
print(lines)
with open("report.csv", "a") as f:
    f.write("9,extra,0.00\n")
with open("report.csv") as f:
    for n, line in enumerate(f.readlines(), 1):
        print(n, line.rstrip("\n").split(","))
p = Path("out") / "sub"
p.mkdir(parents=True, exist_ok=True)
(p / "note.txt").write_text("héllo\nworld\n")
print((p / "note.txt").read_text().splitlines(), (p / "note.txt").exists(), p.is_dir(), (p / "note.txt").suffix, (p / "note.txt").stem)
print(sorted(os.listdir(".")), sorted(x.name for x in Path("out").iterdir()), Path("report.csv").exists())
os.rename("report.csv", "final.csv")
print(sorted(os.listdir(".")), Path("final.csv").stat().st_size)
try:
    open("missing.txt")
except FileNotFoundError as e:
    print(repr(e).partition("(")[0], e)
with open("bin.dat", "wb") as f:
    f.write(b"\x00\x01\x02\x03\x04" + "é".encode())
with open("bin.dat", "rb") as f:
    data = f.read()
print(data, len(data), data.decode("utf-8", "replace"))
os.remove("bin.dat")
print("bin.dat" in os.listdir("."))
