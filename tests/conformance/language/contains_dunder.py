# The in operator on user classes: __contains__ when defined, else
# iteration through __iter__; and in on builtin containers.


class Evens:
    def __contains__(self, item):
        return isinstance(item, int) and item % 2 == 0


class Bag:
    def __init__(self, *items):
        self.items = list(items)

    def __iter__(self):
        return iter(self.items)


e = Evens()
print(4 in e, 5 in e, "x" in e, 4 not in e)
bag = Bag(1, "two", 3.0)
print(1 in bag, "two" in bag, 3 in bag, 4 in bag, "three" not in bag)
print(2 in [1, 2, 3], 2 in (1, 3), "ell" in "hello", "" in "abc", "x" in "")
print(1 in {1: "a"}, "a" in {1: "a"}, 3 in {1, 2, 3}, 5 in range(0, 10, 5), 6 in range(0, 10, 5))
print(b"ab" in b"cabd", 97 in b"abc", [1] in [[1], [2]], (1, 2) in {(1, 2): 0})
print(1.0 in [1], True in [1], 1 in [True], None in [0, False])
print("b" in {"a": 1, "b": 2}.keys(), 2 in {"a": 1, "b": 2}.values(), ("a", 1) in {"a": 1}.items())
