# Agent-script style data wrangling: order records as dicts, totals per
# customer and product with dict.get, nested dict updates, f-string
# report lines, sorting by several keys and a final summary.

PRODUCTS = {f"p{i:02d}": {"name": f"product-{i}", "price": 3 + (i * 7) % 40, "stock": 500}
            for i in range(40)}
CUSTOMERS = [f"cust-{i:03d}" for i in range(300)]

orders = []
for i in range(50000):
    orders.append({
        "id": i,
        "customer": CUSTOMERS[(i * 13) % 300],
        "product": f"p{(i * 7) % 40:02d}",
        "qty": 1 + i % 6,
        "status": ("new", "paid", "shipped", "cancelled")[i % 4],
    })

per_customer = {}
per_product = {}
stock = {k: v["stock"] for k, v in PRODUCTS.items()}
backorders = 0
for o in orders:
    if o["status"] == "cancelled":
        continue
    p = PRODUCTS[o["product"]]
    amount = p["price"] * o["qty"]
    c = per_customer.setdefault(o["customer"], {"orders": 0, "amount": 0, "items": 0})
    c["orders"] += 1
    c["amount"] += amount
    c["items"] += o["qty"]
    per_product[o["product"]] = per_product.get(o["product"], 0) + o["qty"]
    if stock[o["product"]] >= o["qty"]:
        stock[o["product"]] -= o["qty"]
    else:
        backorders += 1

lines = []
for name, c in sorted(per_customer.items(), key=lambda kv: (-kv[1]["amount"], kv[0])):
    avg = c["amount"] / c["orders"]
    lines.append(f"{name:<10} {c['orders']:>4} {c['amount']:>8} {avg:>9.2f} {c['items']:>5}")
top = sorted(per_product, key=lambda k: (per_product[k], k), reverse=True)[:5]
print(len(lines), lines[0], lines[-1], sep="\n")
print(top, backorders, sum(stock.values()))
