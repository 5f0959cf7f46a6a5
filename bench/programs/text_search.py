# Searches that find their match early (or late, from the end) in large
# texts: each call should cost the distance walked, not the text's size.
# ASCII and non-ASCII str, and bytes.

s = "a" * 10_000_000
u = "é" * 5_000_000 + "x"
b = b"a" * 10_000_000
n = 0
for _ in range(100_000):
    n += s.find("a") + s.index("a") + s.rfind("a") + s.rindex("a")
    n += u.find("é") + u.rfind("x") + u.index("é")
    n += b.find(b"a") + b.rfind(b"a") + b.index(b"a")
    n += s.count("a", 0, 10) + s.count("a", -10)
    n += ("a" in s) + s.startswith("a", 5, 20) + s.endswith("a", 0, -5)
print(n)
