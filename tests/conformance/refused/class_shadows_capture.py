# expect-error: NotImplementedError: The obrix syntax parser does not yet support class member 'size' that shadows a captured variable of the same name from an enclosing scope
def make():
    size = 3

    class Box:
        size = 10

        def get(self):
            return size

    return Box().get()


print(make())
