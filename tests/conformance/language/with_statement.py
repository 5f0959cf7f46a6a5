# with statements and user context managers: the value bound by as, the
# arguments of __exit__, suppression by a true return, no suppression,
# nesting and several managers in one statement.

events = []


class Manager:
    def __init__(self, name, suppress=False):
        self.name = name
        self.suppress = suppress

    def __enter__(self):
        events.append("enter " + self.name)
        return self.name.upper()

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            events.append("exit " + self.name + " clean")
        else:
            events.append("exit " + self.name + " with " + repr(exc))
        return self.suppress


with Manager("a") as value:
    events.append("body " + value)
print(events)
events.clear()

with Manager("b", suppress=True):
    events.append("before")
    raise ValueError("swallowed")
    events.append("not reached")
events.append("after b")
print(events)
events.clear()

try:
    with Manager("c"):
        raise KeyError("escapes")
except KeyError as e:
    events.append("caught " + repr(e))
print(events)
events.clear()

with Manager("outer") as o, Manager("inner") as i:
    events.append(o + "+" + i)
print(events)
events.clear()

with Manager("x", True):
    with Manager("y"):
        raise IndexError("from y")
print(events)
events.clear()


def returns_inside():
    with Manager("r"):
        return "returned"


print(returns_inside(), events)
events.clear()

for k in range(3):
    with Manager("loop" + str(k)):
        if k == 1:
            continue
        if k == 2:
            break
print(events)


class Timer:
    def __init__(self):
        self.entered = False

    def __enter__(self):
        self.entered = True
        return self

    def __exit__(self, *exc):
        self.exit_args = len(exc)
        return None


with Timer() as t:
    pass
print(t.entered, t.exit_args)
