# Name resolution: locals, enclosing, globals, builtins; shadowing a builtin;
# UnboundLocalError; class bodies and their names; loop variables after loops.

x = "global x"


def reads():
    return x


def shadows():
    x = "local x"
    return x


def unbound():
    try:
        print(x)
        x = 1
    except UnboundLocalError as e:
        return "UnboundLocalError: " + str(e)


print(reads(), shadows(), unbound())


def uses_len():
    len = lambda v: "shadowed"
    return len([1, 2])


print(uses_len(), len([1, 2]))


class Config:
    debug = False
    level = 3
    label = "level-" + str(level)

    def describe(self):
        return self.label + (" debug" if self.debug else "")


print(Config().describe(), Config.label)

for i in range(3):
    pass
print("after loop", i)
squares = [j * j for j in range(3)]
try:
    print(j)
except NameError as e:
    print("NameError:", e)


def conditional_define(flag):
    if flag:
        value = "set"
    try:
        return value
    except UnboundLocalError:
        return "unset"


print(conditional_define(True), conditional_define(False))


def outer():
    y = 1

    def inner():
        return y + 1

    y = 10
    return inner()


print(outer())
print(__name__)
if __name__ == "__main__":
    print("running as main")


# Instances of one class gathering different attribute sets.
class Bag:
    pass


bags = []
for n in range(5):
    b = Bag()
    for k in range(n * 4):
        setattr(b, f"a{k}", k)
    bags.append(b)
small = Bag()
small.only = 1
print([getattr(b, "a3", None) for b in bags], small.only, hasattr(small, "a0"), bags[4].a15)


# A built-in read from a function, then shadowed by a global: each read
# sees the binding of its moment.
def reads_len():
    return len([1, 2, 3])


print(reads_len())
len = lambda v: "global"
print(reads_len())

