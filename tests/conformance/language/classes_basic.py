# Classes with __init__, methods, class variables, instance attributes that
# shadow class attributes, __repr__ and __str__, methods calling methods.


class Point:
    dims = 2

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def norm2(self):
        return self.x * self.x + self.y * self.y

    def moved(self, dx, dy):
        return Point(self.x + dx, self.y + dy)

    def __repr__(self):
        return "Point(" + repr(self.x) + ", " + repr(self.y) + ")"


p = Point(3, 4)
print(p, p.norm2(), p.moved(1, -1), Point.dims, p.dims)
print([Point(i, -i) for i in range(3)])
p.dims = 3
print(p.dims, Point.dims)
Point.dims = 5
print(Point(0, 0).dims, p.dims)


class Account:
    count = 0

    def __init__(self, owner, balance=0):
        self.owner = owner
        self.balance = balance
        self.history = []
        Account.count += 1

    def deposit(self, amount):
        self.balance += amount
        self.history.append(("dep", amount))
        return self

    def withdraw(self, amount):
        if amount > self.balance:
            raise ValueError("insufficient funds")
        self.balance -= amount
        self.history.append(("wd", amount))
        return self

    def __str__(self):
        return self.owner + ": " + str(self.balance)


a = Account("ann")
b = Account("bob", 50)
a.deposit(100).withdraw(30).deposit(5)
print(a, b, Account.count)
print(a.history)
try:
    b.withdraw(500)
except ValueError as e:
    print("error:", e)
print(str(a), repr(str(b)))


class Stack:
    def __init__(self):
        self.items = []

    def push(self, v):
        self.items.append(v)

    def pop(self):
        return self.items.pop()

    def peek(self):
        return self.items[-1]

    def size(self):
        return len(self.items)


s = Stack()
for ch in "abc":
    s.push(ch)
print(s.size(), s.peek(), s.pop(), s.pop(), s.size())

method = s.push
method("z")
print(s.items)
print(isinstance(s, Stack), isinstance(p, Stack), type(p) is Point, type(p).__name__)
print(hasattr(p, "x"), hasattr(p, "z"), getattr(p, "y"), getattr(p, "z", "default"))
setattr(p, "z", 9)
print(p.z)


class Empty:
    pass


e = Empty()
e.anything = [1, 2]
print(e.anything, Empty.__name__)
