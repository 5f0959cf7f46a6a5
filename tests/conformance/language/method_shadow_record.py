# Method calls on instances whose class records the names its instances
# were given through attribute stores: a method shadowed through the store,
# by setattr (a name the class never recorded, or one built at run time),
# a method replaced on the class mid-loop, one-letter names, instances
# wider than the scanned length, and keyword calls after positional ones.


class Task:
    def __init__(self, n):
        self.n = n
        self.state = 0

    def run(self, k):
        return self.n + k

    def step(self):
        return self.run(1)


tasks = [Task(i) for i in range(4)]
out = []
for i in range(12):
    t = tasks[i % 4]
    if i == 3:
        setattr(tasks[1], "run", lambda k: -k)       # a name the class never recorded
    if i == 5:
        setattr(tasks[2], "".join(["st", "ep"]), lambda: "dict")  # a name built at run time
    if i == 6:
        tasks[0].run = lambda k: k * 100              # through the attribute store
    if i == 8:
        tasks[1].run = tasks[3].run                   # another instance's bound method
    if i == 9:
        Task.run = lambda self, k: self.n * 1000 + k
    if i == 10:
        tasks[0].run = lambda k: k - 1
    out.append((t.run(i), t.step(), t.run(k=i), t.run(i)))
print(out)


class Rec:
    def __init__(self, v):
        self.a = self.b = self.c = self.d = self.f = self.g = self.h = self.i = v
        self.j = self.k = self.l = self.m = self.n = self.o = self.p = self.q = v

    def get(self):
        return self.a

    def e(self):
        return "method e"


rs = [Rec(v) for v in range(3)]
got = []
for i in range(9):
    r = rs[i % 3]
    if i == 3:
        rs[1].get = lambda: "own get"
    if i == 5:
        rs[2].e = lambda: "own e"
        rs[0].S = 1
    got.append((r.get(), r.e(), Rec.e(r)))
print(got)
