# `for` targets stored straight into locals and jumps that end in a return:
# lists mutated mid-loop, targets rebound or read after the loop,
# returns from conditional expressions, if/else endings, try/finally, with
# blocks, and an error raised inside such a loop.

class Node:
    def __init__(self, v): self.v = v

def walk(xs):
    out = []
    for x in xs:
        if len(xs) < 6:
            xs.append(Node(x.v * 10))  # grows while iterated
        if x.v == 2:
            xs.remove(x)  # shrinks while iterated
        out.append(x.v)
        x = None  # the target rebound in the body
    return out, x

def counts(n):
    seen = []
    for i in range(n):
        seen.append(i)
        i = "rebound"
    for j in range(3, -4, -2):
        seen.append(j)
    return seen, j

def pick(c, a, b): return a.v if c else b

def tail(c, o):
    if c:
        o.v = "then"
    else:
        o.v = "else"

def guarded(c, log):
    try:
        return "try" if c else "other"
    finally:
        log.append("finally")

class Box:
    def __enter__(self): return self
    def __exit__(self, *a): log.append("exit")

def within(c):
    with Box():
        return 1 if c else 2

log = []
print(walk([Node(1), Node(2), Node(3)]), counts(4), counts(0))
o = Node(0)
print(pick(True, o, "b"), pick(0, o, "b"), tail(1, o), o.v, tail([], o), o.v)
print(guarded(1, log), guarded(0, log), within(1), within(0), log)
print([pick(k % 2, Node(k), -k) for k in range(5)], sum(v for v in [1.5, 2.5]))

def explode(xs):
    for x in xs:
        x.v += 1  # the third item has no v

explode([Node(1), Node(2), 3])
