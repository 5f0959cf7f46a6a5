# is / is not with None, True, False and shared objects; None as a default
# and sentinel; comparisons of None.

def find(items, target):
    for i, v in enumerate(items):
        if v == target:
            return i
    return None


r = find([1, 2, 3], 2)
print(r, r is None, find([], 1) is None, find([0], 0) is not None)
a = [1, 2]
b = a
c = [1, 2]
print(a is b, a is c, a == c, a is not c)
print(None is None, True is True, None == None, None != 0, None == False)
x = None
print(x is None and "none", type(None).__name__, repr(None), str(None))
sentinel = []
print([] is sentinel, sentinel is sentinel)


def with_default(v=None):
    if v is None:
        v = []
    v.append(1)
    return v


print(with_default(), with_default(), with_default([0]))
values = [None, 0, "", [], False]
print([v is None for v in values], [v == None for v in values])
print(sorted([3, 1, 2]) is not None, print("side effect") is None)
