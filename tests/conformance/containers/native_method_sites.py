# Built-in methods called at one site on receivers of changing types (list,
# set, dict, str, deque, Counter, an instance with methods of the same
# names), with wrong argument counts and errors, and set removals in every
# position of small and large sets.
from collections import deque, Counter, defaultdict


class Mimic:
    def __init__(self):
        self.log = []

    def add(self, x):
        self.log.append(("add", x))

    def append(self, x):
        self.log.append(("append", x))

    def get(self, k, d=None):
        return ("got", k, d)


def poke(obj, name, *args):
    try:
        if name == "add":
            r = obj.add(*args) if args else obj.add()
        elif name == "append":
            r = obj.append(*args) if args else obj.append()
        elif name == "get":
            r = obj.get(*args) if args else obj.get()
        elif name == "pop":
            r = obj.pop(*args) if args else obj.pop()
        else:
            r = obj.discard(*args) if args else obj.discard()
        return r
    except Exception as e:
        return f"{str(type(e))[8:-2]}: {e}"


m = Mimic()
receivers = [[1], {1}, {1: "one"}, "text", deque([1]), m, Counter("aab"), defaultdict(int), frozenset({1})]
out = []
for name in ("pop", "add", "append", "get", "discard"):
    for r in receivers:
        for args in ((), (0,), (5,)) if name == "pop" else ((), (1,), (2,), (1, 2), (1, 2, 3)):
            if r is not m or len(args) == 1:
                out.append(poke(r, name, *args))
print(out)
print(sorted(receivers[1]), receivers[0], receivers[2], m.log)


big = set(range(3000))
for i in range(0, 3000, 3):
    big.remove(i)
for i in range(2999, 0, -7):
    big.discard(i)
print(len(big), sum(big), sorted(big)[:5], sum(1 for i in range(3000) if i in big))
popped = 0
while len(big) > 1000:
    popped += big.pop() in range(3000)
print(len(big), popped, sum(1 for i in range(3000) if i in big), all(x in big for x in list(big)))
small = {"a", "b", "c", "d"}
for x in ("b", "d", "a", "zz"):
    small.discard(x)
    small.add(x + x)
print(sorted(small), "bb" in small, "b" in small)
# A deque's ends at the call site: maxlen trimming either way, pops to
# empty and past it, a method replaced by another kind's of the same name.
from collections import deque
q, bounded, out = deque(), deque(maxlen=3), []
for i in range(12):
    q.append(i)
    q.appendleft(-i)
    bounded.append(i) if i % 2 else bounded.appendleft(i)
    if i % 3 == 0:
        out.append((q.popleft(), q.pop(), len(q), list(bounded)))
while q:
    out.append(q.pop() if len(q) % 2 else q.popleft())
for r in (q, deque([1])):
    for left in (False, True):
        try:
            out.append(r.popleft() if left else r.pop())
        except IndexError as e:
            out.append(str(e))
box = [deque([1, 2]), [3, 4], deque()]
for b in box:
    try:
        out.append(b.pop())
    except IndexError as e:
        out.append(str(e))
print(out, list(bounded))
