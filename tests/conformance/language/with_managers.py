# with statements: nesting, swallowing, propagation, return and continue.
class Managed:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self

    def __exit__(self, exc_type, exc, tb):
        print("exit", self.name, repr(exc_type) if exc_type else None, exc)
        return self.swallow


with Managed("a") as m1, Managed("b") as m2:
    print("inside", m1.name, m2.name)
with Managed("c", swallow=True):
    raise ValueError("swallowed")
print("after c")
try:
    with Managed("d"):
        raise KeyError("k")
except KeyError as e:
    print("propagated", repr(e))


def early():
    with Managed("e"):
        return "returned"


print(early())
for i in range(2):
    with Managed(f"loop{i}"):
        if i == 0:
            continue
        print("body", i)
