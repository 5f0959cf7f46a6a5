# Chains of `+` on strs, whose left operand is often a new str nobody else
# holds (its text may grow in place): every str that a variable, a
# container, a key, an argument or a default still holds keeps its text,
# hash and positions; texts at the size a str keeps inside its entry (47
# bytes, 39 with its hash), non-ASCII texts, and chains in a loop.
def tag(name, body, sep=":"):
    return "<" + name + sep + body + ">"


kept = []


def keep(s, box=kept):
    box.append(s)
    return s


a = "alpha"
b = "é" * 3
base = "x" * 20
out = []
for i in range(3):
    t = base + str(i)
    u = t + "-" + b
    v = keep(base + "k") + "!"
    w = ("q" * 38) + "r" + "s" * i
    out.append((t, u, v, w, len(w), w[-1], hash(w) == hash("q" * 38 + "r" + "s" * i)))
print(out, keep("")[:0], len(kept), kept[:2])
print([tag(a, b), tag(a + a, b + b, sep="|"), tag(str(7), "")])

d = {}
for w in ["ab", "cd", "ab"]:
    k = w + "1"
    d[k] = d.get(k, 0) + 1
    k2 = k + "2"
    d[k2] = len(k2)
print(sorted(d.items()), "ab1" in d, "ab12" in d)

lst = ["a" * 10, "é" * 30]
r = lst[0] + "b" + "c"
s = lst[1] + "é" + "ü"
print(lst, r, s, len(s), s[30], s.find("ü"), s[-2:])
long = "z" * 45
chain = long + "1" + "2" + "3" + "4"
print(long, chain, len(chain), chain.count("z"), hash(chain) == hash("z" * 45 + "1234"))
n = 0
for i in range(2000):
    x = "[" + str(i) + "," + str(i * i) + "]"
    n += len(x) + x.count(",")
print(n, x)
# Long results keep room in their last page: a temporary long text grows
# there, one held by a variable never does.
r = "é" * 40_000
big = "é" * 40_000 + "x" + "yz"
big2 = r + "y"
big3 = (r + r) + "w"
print(len(r), len(big), len(big2), len(big3), big[-3:], big2[-2:], big3[-2:], r[-1], big.find("x"),
      big3.count("é"), hash(big) == hash("é" * 40_000 + "xyz"), r == "é" * 40_000, len(b"a" * 70_000 + b"b"))
