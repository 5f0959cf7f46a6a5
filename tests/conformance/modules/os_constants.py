# os module constants and fspath, which need no file system.
import os
from pathlib import Path

print(repr(os.sep), repr(os.altsep), repr(os.extsep), repr(os.curdir), repr(os.pardir))
print(repr(os.linesep), os.name, os.devnull)
print(os.fspath("plain/text"), os.fspath(Path("a") / "b"), type(os.fspath(Path("x"))).__name__)
print(os.sep.join(["usr", "local", "bin"]), "file" + os.extsep + "txt")
try:
    os.fspath(5)
except TypeError as e:
    print("TypeError:", e)
