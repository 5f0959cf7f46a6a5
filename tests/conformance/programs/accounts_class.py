# A class-based ledger: chained methods, class vs instance attributes, a registry,
# raised errors with f-string messages and sorting instances by key.
class Account:
    rate = 0.01
    registry = []

    def __init__(self, owner, balance=0):
        self.owner = owner
        self.balance = balance
        self.history = []
        Account.registry.append(self)

    def deposit(self, amount):
        if amount <= 0:
            raise ValueError(f"invalid amount: {amount}")
        self.balance += amount
        self.history.append(("dep", amount))
        return self

    def withdraw(self, amount):
        if amount > self.balance:
            raise RuntimeError(f"insufficient funds for {self.owner}: {self.balance} < {amount}")
        self.balance -= amount
        self.history.append(("wd", amount))
        return self

    def apply_interest(self):
        self.balance = round(self.balance * (1 + self.rate), 2)

    def __repr__(self):
        return f"Account({self.owner!r}, {self.balance})"

    def __eq__(self, other):
        return isinstance(other, Account) and self.owner == other.owner


a = Account("ann", 100).deposit(50).withdraw(30)
b = Account("bob")
b.rate = 0.5
b.deposit(10)
for acc in Account.registry:
    acc.apply_interest()
print(Account.registry, a.history, b.rate, Account.rate, a.rate, a == Account("ann"), a != b, a in [b, a])
for action in [lambda: b.withdraw(100), lambda: a.deposit(-5), lambda: a.nothing()]:
    try:
        action()
    except (RuntimeError, ValueError, AttributeError) as e:
        print(repr(e).partition("(")[0], e)
print(sorted(Account.registry, key=lambda x: x.balance), max(Account.registry, key=lambda x: x.balance).owner, len(Account.registry))
print(sum(x.balance for x in Account.registry), [x.owner for x in Account.registry if x.balance > 0], {x.owner: x.balance for x in Account.registry})
