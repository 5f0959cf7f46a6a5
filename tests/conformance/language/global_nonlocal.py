# global and nonlocal declarations, module-level state, rebinding from
# nested functions.

counter = 0
names = []


def bump():
    global counter
    counter += 1
    return counter


def record(name):
    names.append(name)  # mutation needs no declaration


bump()
bump()
record("a")
record("b")
print(counter, names)


def set_new_global():
    global created_later
    created_later = "made inside"


set_new_global()
print(created_later)


def reads_global():
    return counter * 10


print(reads_global())


def nested_levels():
    x = 1

    def level1():
        nonlocal x
        x += 10

        def level2():
            nonlocal x
            x += 100
            return x

        return level2()

    r = level1()
    return r, x


print(nested_levels())


def shadow():
    counter = "local"
    return counter


print(shadow(), counter)

total = 0
for k in range(5):
    total += k
print(total, k)


def loop_global():
    global total
    for q in range(3):
        total += q
    return total


print(loop_global(), total)
