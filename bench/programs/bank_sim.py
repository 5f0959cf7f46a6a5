# An event-driven simulation of a bank: customers arrive, queue at tellers,
# are served, with accounts as objects, transactions recorded and a
# priority queue of events kept as a binary heap.
# A binary heap of tuples on a plain list.
def heap_push(heap, item):
    heap.append(item)
    i = len(heap) - 1
    while i > 0:
        parent = (i - 1) >> 1
        if heap[parent] <= item:
            break
        heap[i] = heap[parent]
        i = parent
    heap[i] = item


def heap_pop(heap):
    last = heap.pop()
    if not heap:
        return last
    top = heap[0]
    n = len(heap)
    i = 0
    while True:
        child = 2 * i + 1
        if child >= n:
            break
        if child + 1 < n and heap[child + 1] < heap[child]:
            child += 1
        if last <= heap[child]:
            break
        heap[i] = heap[child]
        i = child
    heap[i] = last
    return top


class Account:
    def __init__(self, owner, balance):
        self.owner = owner
        self._balance = balance
        self.history = []

    def balance(self):
        return self._balance

    def deposit(self, amount):
        self._balance += amount
        self.history.append(amount)

    def withdraw(self, amount):
        if amount > self._balance:
            return False
        self._balance -= amount
        self.history.append(-amount)
        return True


class Teller:
    def __init__(self, ident, speed):
        self.ident = ident
        self.speed = speed
        self.busy_until = 0
        self.served = 0

    def serve(self, now, customer):
        start = max(now, self.busy_until)
        self.busy_until = start + customer.work // self.speed + 1
        self.served += 1
        return self.busy_until


class Customer:
    def __init__(self, ident, account, work, kind):
        self.ident = ident
        self.account = account
        self.work = work
        self.kind = kind


class Bank:
    def __init__(self, n_tellers, n_accounts):
        self.tellers = [Teller(i, 1 + i % 3) for i in range(n_tellers)]
        self.accounts = [Account(f"acct{i}", 100 + i % 50) for i in range(n_accounts)]
        self.events = []
        self.seq = 0
        self.failed = 0
        self.wait_total = 0

    def schedule(self, when, kind, payload):
        self.seq += 1
        heap_push(self.events, (when, self.seq, kind, payload))

    def pick_teller(self):
        best = self.tellers[0]
        for t in self.tellers:
            if t.busy_until < best.busy_until:
                best = t
        return best

    def run(self, n_customers):
        for i in range(n_customers):
            acct = self.accounts[(i * 31) % len(self.accounts)]
            self.schedule(i * 2, "arrive", Customer(i, acct, 3 + i % 9, i % 4))
        while self.events:
            now, _, kind, c = heap_pop(self.events)
            if kind == "arrive":
                t = self.pick_teller()
                done = t.serve(now, c)
                self.wait_total += done - now
                self.schedule(done, "done", c)
            else:
                if c.kind == 0:
                    c.account.deposit(c.work * 10)
                elif c.kind == 1:
                    if not c.account.withdraw(c.work * 7):
                        self.failed += 1
                elif c.kind == 2:
                    other = self.accounts[(c.ident * 17) % len(self.accounts)]
                    if c.account.withdraw(c.work):
                        other.deposit(c.work)
                    else:
                        self.failed += 1


bank = Bank(7, 500)
bank.run(40000)
total = sum(a.balance() for a in bank.accounts)
longest = max(len(a.history) for a in bank.accounts)
print(total, bank.failed, bank.wait_total, longest, [t.served for t in bank.tellers])
