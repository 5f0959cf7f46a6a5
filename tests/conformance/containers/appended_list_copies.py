# Copies and plain slices (`xs[:]`, `xs[a:b]`) of lists built by appending,
# whose items are ints, None, big ints, floats and objects, past the slice
# batch of 4096 items: every item counted once more (the copy outlives its
# source and its items), stepped slices beside them, and copies taken
# repeatedly in a loop.
class O:
    def __init__(self, n): self.n = n
    def __repr__(self): return f"O{self.n}"


xs, ys, big = [], [], []
for i in range(12): xs.append(i * 3)
for i in range(10): ys.append(O(i) if i % 3 == 0 else (None if i % 3 == 1 else i))
for i in range(9000): big.append(i if i % 7 else O(i))
a, b, c, d, e, f = xs[:], xs[2:9], ys[:], ys[3:], big[:], big[100:8900]
a.append(1); c[0].n = 99; d.append(O(5)); e[1] = "x"
print(a, b, c, d, len(e), len(f), e[:3], f[0], f[-1], xs[5:2], xs[-3:], ys[::3], big[10:20:3])
copies = [ys[:] for _ in range(50)]
ys[3] = "gone"
del_refs = None
print(sum(len(t) for t in copies), copies[0] == copies[49], copies[0][3], ys[3], len(big), big[7], e[7] is big[7])
mixed = []
for v in (1, 2**70, 2.5, None, True, "s", (1, 2), O(1)): mixed.append(v)
print(mixed[:], mixed[1:7], mixed[::-1][:3])
