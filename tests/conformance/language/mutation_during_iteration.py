# Containers changed while iterated, raising sort keys and __eq__, an __exit__ that
# raises, and unbounded recursion: the errors and the surviving state.
def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


def mutate_dict():
    d = {1: 1, 2: 2}
    for k in d:
        d[k + 10] = 0
    return d


def mutate_set():
    s = {1, 2}
    for x in s:
        s.add(x + 10)


def grow_list():
    items = [1, 2, 3]
    for x in items:
        if len(items) < 6:
            items.append(x * 10)
    return items


class Loud:
    def __eq__(self, other):
        raise ValueError("eq called")

    def __hash__(self):
        return 1


class BadExit:
    def __enter__(self):
        return self

    def __exit__(self, *args):
        raise KeyError("from exit")


def exit_raises():
    with BadExit():
        raise ValueError("body")


show("mutate dict", mutate_dict)
show("mutate set", mutate_set)
show("grow list", grow_list)
show("bad key", lambda: sorted([3, 1, 2], key=lambda v: 1 / (v - 1)))
show("eq raises in", lambda: Loud() in [1, Loud()])
show("eq raises dict", lambda: {Loud(): 1}[Loud()])
show("exit raises", exit_raises)
show("recursion", lambda: (lambda f: f(f))(lambda g: g(g)))
