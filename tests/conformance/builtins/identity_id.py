# id() is stable for one object and distinct for live objects at once; the
# values themselves are never printed.

a = [1]
b = [1]
print(id(a) == id(a), id(a) != id(b), id(a) == id(a[:]) , type(id(a)).__name__)
c = a
print(id(c) == id(a))
objs = [[i] for i in range(5)]
print(len(set(id(o) for o in objs)))
