# Format specifications applied to strs and other values: alignment,
# fill characters, truncation by precision, wide characters, and the
# str forms of containers, None and bools under a spec.

words = ["", "a", "abc", "héllo", "日本", "longer text"]
specs = ["", "5", "<5", ">5", "^5", "*^8", ".2", "8.3", "-<6", "_>7.1"]
for w in words:
    print(repr(w), ["[" + f"{w:{s}}" + "]" for s in specs])
print(f"[{None!s:>6}]", f"[{str([1, 2]):^10}]", f"[{repr('x'):*<5}]", f"[{str((1,)):>6}]")
print(f"{'name':<10}{'qty':>5}{'price':>10}")
for name, qty, price in [("apple", 3, 0.5), ("watermelon", 1, 3.25), ("fig", 12, 0.125)]:
    print(f"{name:<10}{qty:>5}{price:>10.2f}")
print(f"{'total':-^25}")
w = 12
for label in ["x", "yy", "zzz"]:
    print(f"|{label:>{w}}|{label:^{w - 4}}|{label:.{len(label) - 1}}|")
