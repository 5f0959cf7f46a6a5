# obrix-args: --workspace .
# Text and binary files through open(): writes, reads, seeks and tells
# (text positions in characters), write at a seek position, modes.
with open("notes.txt", "w") as f:
    print(f.write("first line\n"), f.write("second\n"), f.tell())
with open("notes.txt") as f:
    print(repr(f.readline()), f.tell(), repr(f.read(3)), repr(f.read()), repr(f.read()))
    print(f.seek(0), f.readlines(), f.seek(0, 2), f.readable(), f.writable(), f.seekable())
f = open("over.txt", "w")
f.write("abcdef")
f.seek(2)
f.write("XY")
f.close()
print(open("over.txt").read())
with open("notes.txt", "a") as f:
    print(f.write("third\n"), f.mode, f.closed)
print(open("notes.txt").read().splitlines())
with open("data.bin", "wb") as f:
    f.write(b"\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09")
with open("data.bin", "rb") as f:
    f.seek(3)
    print(f.read(4), f.tell(), f.seek(-2, 2), f.read())
with open("uni.txt", "w") as f:
    f.write("h\u00e9llo w\u00f6rld")
with open("uni.txt") as f:
    print(f.read(2), f.read())
for bad in [lambda: open("notes.txt").write("x"), lambda: open("notes.txt", "w").read(),
            lambda: open("notes.txt", "rb", encoding="utf-8"), lambda: open("data.bin", "wb").write("s"),
            lambda: open("missing.txt"), lambda: open("notes.txt", "rw")]:
    try:
        bad()
    except Exception as e:
        print(repr(e).partition("(")[0].split(".")[-1], e)
f = open("notes.txt")
f.close()
try:
    f.read()
except ValueError as e:
    print(e)
print(f.closed, f.close(), f.closed)
with open("mixed.txt", "w") as f:
    f.write("x" * 21 + "\u00e9\u00e8" * 6 + "y" * 17 + "\n" + "z" * 9)
with open("mixed.txt") as f:
    print(f.read(3), f.read(9), f.tell(), f.read(8), f.read(11), f.read(16), repr(f.readline()), f.read(64))
