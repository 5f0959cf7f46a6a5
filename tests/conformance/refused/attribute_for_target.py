# expect-error: SyntaxError: invalid unpacking target: attribute
class Box:
    pass


box = Box()
for box.value in [1, 2]:
    print(box.value)
