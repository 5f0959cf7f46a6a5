# expect-error: NotImplementedError: The obrix syntax parser does not yet support method decorators (classmethod/staticmethod/property)
class Circle:
    def __init__(self, r):
        self.r = r

    @property
    def area(self):
        return 3.14 * self.r * self.r


print(Circle(2).area)
