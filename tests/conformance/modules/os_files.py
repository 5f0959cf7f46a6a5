# obrix-args: --workspace .
# obrix-wording: Invalid name 'x.t/xt' => Invalid suffix: ".t/xt" contains path separator
# os and pathlib against the workspace: listing, stat sizes, directories,
# renames and removals, getenv defaults and argument errors.
import os
from pathlib import Path

Path("a.txt").write_text("alpha")
Path("b.bin").write_bytes(b"\x00\x01")
os.mkdir("sub")
os.makedirs("deep/er", exist_ok=True)
print(sorted(os.listdir()), sorted(os.listdir("deep")))
print(os.stat("a.txt").st_size, Path("b.bin").stat().st_size, Path("sub").is_dir(), Path("a.txt").is_file())
print(Path("a.txt").exists(), Path("nope").exists(), Path("a.txt").read_text(), Path("b.bin").read_bytes())
os.rename("a.txt", "sub/c.txt")
print(sorted(p.name for p in Path("sub").iterdir()), Path("sub/c.txt").read_text())
os.remove("sub/c.txt")
os.rmdir("sub")
print(sorted(os.listdir()))
marker = ["default"]
print(os.getenv("QOZ_SURELY_UNSET_VARIABLE") is None, os.getenv("QOZ_SURELY_UNSET_VARIABLE", marker) is marker)
for bad in [lambda: os.stat(3.5), lambda: os.mkdir("d", 2**40), lambda: os.listdir(3.5), lambda: os.getenv(1),
            lambda: os.rmdir("deep"), lambda: os.remove("nope"), lambda: os.mkdir("deep"),
            lambda: Path("nope").read_text(), lambda: Path("x").with_suffix(".t/xt")]:
    try:
        bad()
    except Exception as e:
        print(repr(e).partition("(")[0], e)
