# expect-error: NotImplementedError: The obrix syntax parser does not yet support class inheritance and metaclasses
class Base:
    def hello(self):
        return "base"


class Child(Base):
    pass


print(Child().hello())
