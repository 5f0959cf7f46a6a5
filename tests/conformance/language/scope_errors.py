# Name resolution: UnboundLocalError, late-binding lambdas, nested and nonlocal
# scopes, globals defined later and NameError.
def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


counter = 0


def unbound():
    counter += 1
    return counter


def nested_scopes():
    x = "outer"

    def middle():
        def inner():
            return x
        return inner()
    x = "changed"
    return middle()


def nonlocal_chain():
    total = 0

    def add(n):
        nonlocal total
        total += n

    for n in range(5):
        add(n)
    return total


def uses_global_later():
    return later_defined * 2


def local_before_assign():
    print(value)
    value = 1


show("unbound", unbound)
show("late binding", lambda: [f() for f in [lambda: i for i in range(3)]])
show("nested scopes", nested_scopes)
show("nonlocal chain", nonlocal_chain)
show("global later", uses_global_later)
later_defined = 21
show("global now", uses_global_later)
show("local before assign", local_before_assign)
show("undefined", lambda: undefined_thing)
show("del-free rebinding", lambda: [counter for counter in range(2)])
show("counter kept", lambda: counter)
