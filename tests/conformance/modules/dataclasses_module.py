# dataclasses: generated __init__, __repr__ and __eq__, defaults, methods,
# is_dataclass, mutability, and instances in containers and sorting keys.
from dataclasses import dataclass, is_dataclass


@dataclass
class Item:
    name: str
    price: float
    qty: int = 1

    def total(self):
        return self.price * self.qty


@dataclass
class Point:
    x: int = 0
    y: int = 0


a = Item("apple", 0.5, 4)
b = Item("pear", 0.75)
c = Item(name="apple", price=0.5, qty=4)
print(a, b, a.total(), b.total())
print(a == c, a == b, a is c, a != b)
print(Point(), Point(1), Point(y=2), Point(3, 4) == Point(3, 4))
b.qty = 10
print(b, b.total())
print(is_dataclass(a), is_dataclass(Item), is_dataclass(1), is_dataclass("x"))
cart = [Item("fig", 1.25, 2), Item("kiwi", 0.4, 5), a]
print(sorted(cart, key=lambda i: i.total()))
print(sum(i.total() for i in cart), max(cart, key=lambda i: i.qty).name)
print([repr(p) for p in [Point(i, i * i) for i in range(3)]])
print(Item("x", 1.0) in cart, Item("fig", 1.25, 2) in cart)


@dataclass
class Node:
    value: int
    children: list

    def depth(self):
        return 1 + max([ch.depth() for ch in self.children], default=0)


tree = Node(1, [Node(2, []), Node(3, [Node(4, [])])])
print(tree.depth(), tree.children[1])
