# A bank ledger: accounts as instances, transfers with error handling,
# interest with rounding, a transaction history and summaries.


class InsufficientFunds:
    pass


class Account:
    next_id = 1

    def __init__(self, owner, balance=0):
        self.id = Account.next_id
        Account.next_id += 1
        self.owner = owner
        self.balance = balance
        self.history = []

    def deposit(self, amount):
        if amount <= 0:
            raise ValueError("deposit must be positive")
        self.balance += amount
        self.history.append(("deposit", amount))

    def withdraw(self, amount):
        if amount > self.balance:
            raise ValueError(f"{self.owner}: insufficient funds ({self.balance} < {amount})")
        self.balance -= amount
        self.history.append(("withdraw", amount))

    def __repr__(self):
        return f"<{self.id} {self.owner} {self.balance}>"


class Bank:
    def __init__(self):
        self.accounts = {}

    def open(self, owner, balance=0):
        acct = Account(owner, balance)
        self.accounts[acct.id] = acct
        return acct

    def transfer(self, src, dst, amount):
        a, b = self.accounts[src], self.accounts[dst]
        a.withdraw(amount)
        try:
            b.deposit(amount)
        except ValueError:
            a.deposit(amount)
            raise

    def apply_interest(self, rate):
        for acct in self.accounts.values():
            interest = round(acct.balance * rate)
            if interest:
                acct.deposit(interest)


bank = Bank()
alice = bank.open("alice", 1000)
bob = bank.open("bob", 50)
carol = bank.open("carol")
for src, dst, amount in [(1, 2, 200), (2, 3, 500), (3, 1, 0), (2, 3, 250), (1, 9, 5)]:
    try:
        bank.transfer(src, dst, amount)
        print("ok", src, "->", dst, amount)
    except ValueError as e:
        print("failed:", e)
    except KeyError as e:
        print("no account", e)
bank.apply_interest(0.015)
print(list(bank.accounts.values()))
print(alice.history, bob.history, carol.history)
print(sum(a.balance for a in bank.accounts.values()), max(bank.accounts.values(), key=lambda a: a.balance).owner)
print(isinstance(InsufficientFunds(), InsufficientFunds))
