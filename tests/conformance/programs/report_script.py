# A small report script: a dataclass, Counter and defaultdict, CSV-like parsing,
# aligned f-string tables and json output.
import json
from dataclasses import dataclass
from collections import Counter, defaultdict


@dataclass
class Item:
    name: str
    price: float
    qty: int = 1
    tags: tuple = ()


items = [Item("apple", 0.5, 10), Item("pear", 0.75), Item("fig", 2.0, 3, ("dry",))]
print(items[0], items[2] == Item("fig", 2.0, 3, ("dry",)), items[1].tags)
total = sum(i.price * i.qty for i in items)
print(f"total={total:.2f}", f"{'name':<8}|{'qty':>4}")
for i in sorted(items, key=lambda i: i.price * i.qty, reverse=True):
    print(f"{i.name:<8}|{i.qty:>4}|{i.price * i.qty:>8.2f}")
report = {"count": len(items), "names": [i.name for i in items], "value": round(total, 2)}
print(json.dumps(report, indent=4))
words = "the quick brown fox jumps over the lazy dog the end".split()
freq = Counter(words)
print(freq.most_common(3), sorted(freq.items(), key=lambda kv: (-kv[1], kv[0]))[:4])
by_len = defaultdict(list)
for w in words:
    by_len[len(w)].append(w)
print(sorted(by_len.items()))
lines = ["id,name,score", "1,ann,90", "2,bob,85", "3,cy,77"]
header, *rows = [l.split(",") for l in lines]
records = [dict(zip(header, r)) for r in rows]
print(records[1], max(records, key=lambda r: int(r["score"]))["name"], sum(int(r["score"]) for r in records) / len(records))
matrix = [[1, 2, 3], [4, 5, 6]]
print([list(col) for col in zip(*matrix)], [[v * 2 for v in row] for row in matrix], [sum(r) for r in matrix])
stack, queue = [], []
for ch in "({[]})":
    if ch in "({[":
        stack.append(ch)
    elif stack and {")": "(", "}": "{", "]": "["}[ch] == stack[-1]:
        stack.pop()
print("balanced" if not stack else "unbalanced", "-".join(str(n) for n in range(5)), " ".join(reversed("a b c".split())))
print(f"{'x':=^20}", f"{12:>{4}}", f"{3.14159:.{2}f}", f"{'%'}", f"{1_000:,d}", f"{-1234.5:,.1f}")
print(str(1/3)[:6], int("0042"), "{}".join(["a", "b"]), "a" * 3 + "b", ("x",) * 2)
