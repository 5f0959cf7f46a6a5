# pathlib.Path pure operations: joining, parts, name, stem, suffixes,
# parent, with_name/with_suffix, is_absolute, as_posix and str.
from pathlib import Path

p = Path("/srv/data/archive.tar.gz")
print(p, repr(p), p.name, p.stem, p.suffix, p.suffixes, p.parent, p.parent.parent, p.parts)
print(p.with_name("other.txt"), p.with_suffix(".zip"), p.with_stem("renamed"), p.is_absolute(), p.as_posix())
q = Path("relative") / "dir" / "file.py"
print(q, q.is_absolute(), q.parts, q.parent, Path("a").joinpath("b", "c"), str(q), Path("a/b/") == Path("a/b"))
print(Path("."), Path(""), Path("a//b/./c"), Path("/"), Path("/").name, Path("/").parent, Path("x").parent)
print(Path("noext").suffix, Path(".hidden").suffix, Path(".hidden").stem, Path("a.b.c").stem, Path("x.tar.gz").suffix)
print(Path("/a") / "/b", Path("a") / Path("b/c"), sorted([Path("b"), Path("a/z"), Path("a")]), Path("A") == Path("a"))
print([str(x) for x in [Path("/x/y/z").parent, Path("/x/y").parent]])
