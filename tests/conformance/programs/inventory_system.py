# An inventory with classes, dicts, sorting, validation errors and a report
# formatted with f-strings.


class Product:
    def __init__(self, sku, name, price, qty=0):
        if price < 0:
            raise ValueError(f"negative price for {sku}")
        self.sku = sku
        self.name = name
        self.price = price
        self.qty = qty

    def value(self):
        return self.price * self.qty

    def __repr__(self):
        return f"Product({self.sku!r}, {self.name!r}, {self.price}, {self.qty})"


class Inventory:
    def __init__(self):
        self.products = {}
        self.log = []

    def add(self, product):
        if product.sku in self.products:
            raise KeyError(product.sku)
        self.products[product.sku] = product
        self.log.append(("add", product.sku))

    def restock(self, sku, amount):
        self.products[sku].qty += amount
        self.log.append(("restock", sku, amount))

    def sell(self, sku, amount):
        p = self.products.get(sku)
        if p is None:
            raise LookupError(f"unknown sku {sku}")
        if p.qty < amount:
            raise ValueError(f"only {p.qty} of {sku} left")
        p.qty -= amount
        self.log.append(("sell", sku, amount))
        return p.price * amount

    def report(self):
        rows = sorted(self.products.values(), key=lambda p: (-p.value(), p.sku))
        lines = [f"{'sku':<6}{'name':<12}{'qty':>5}{'value':>10}"]
        for p in rows:
            lines.append(f"{p.sku:<6}{p.name:<12}{p.qty:>5}{p.value():>10.2f}")
        lines.append(f"{'total':<23}{sum(p.value() for p in rows):>10.2f}")
        return "\n".join(lines)


inv = Inventory()
for args in [("A1", "widget", 2.5, 10), ("B2", "gadget", 12.0, 3), ("C3", "doohickey", 0.75, 100), ("D4", "bad", -1.0)]:
    try:
        inv.add(Product(*args))
    except ValueError as e:
        print("rejected:", e)
try:
    inv.add(Product("A1", "dup", 1.0))
except KeyError as e:
    print("duplicate:", repr(e))
revenue = 0
for sku, amount in [("A1", 4), ("B2", 5), ("Z9", 1), ("C3", 60), ("A1", 6)]:
    try:
        revenue += inv.sell(sku, amount)
    except (ValueError, LookupError) as e:
        print("sale failed:", e)
inv.restock("B2", 10)
print(f"revenue {revenue:.2f}")
print(inv.report())
print(inv.log)
print(sorted(inv.products.values(), key=lambda p: p.name)[0])
