# Ordering of strs (<, <=, >, >= and chains) between interned, built and
# non-ASCII texts, prefixes, the empty str and texts past 256 bytes; ord()
# and chr() of ASCII and other characters, and their errors, in loops.
built = "".join(["ab", "c"])
long_a = "x" * 300 + "a"
long_b = "x" * 300 + "b"
texts = ["", "a", "b", "ab", built, "abd", "Z", "é", "ée", "€", "😀", "a\x00", long_a, long_b, "x" * 300]
rows = []
for p in texts:
    rows.append([(p < q, p <= q, p > q, p >= q) for q in texts].count((True, True, False, False)))
print(rows)
print([min(p, q) == (p if p <= q else q) for p in texts for q in texts].count(False), [t > "é" for t in texts])
lo = up = other = 0
for ch in "Hello, Wörld! 123 ÀÉÎ ~\x7f":
    if "a" <= ch <= "z":
        lo += 1
    elif "A" <= ch <= "Z":
        up += 1
    elif ch >= "\x80" or ch < " ":
        other += 1
print(lo, up, other)
codes = [ord(c) for c in "az AZ\x00\x7f\x80é€😀"]
print(codes, "".join(chr(n) for n in codes) == "az AZ\x00\x7f\x80é€😀")
print([chr(n) for n in (0, 9, 65, 126, 127, 128, 255, 256, 0x10FFFF)][:8], chr(True), ord("é") + ord("a"))
shift = "".join(chr((ord(c) - 97 + 3) % 26 + 97) if "a" <= c <= "z" else c for c in "the lazy dog, xyz!")
print(shift)
for bad in ("ab", "", 5, None):
    try:
        ord(bad)
    except TypeError as e:
        print("ord", e)
for bad in (-1, 0x110000, 0xD800 - 0x10000):
    try:
        chr(bad)
    except ValueError as e:
        print("chr", e)
for a, b in (("a", 1), (None, "a"), ("a", ["a"])):
    try:
        print(a < b)
    except TypeError as e:
        print(e)
