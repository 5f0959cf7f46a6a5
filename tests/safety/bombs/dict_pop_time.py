# Emptying a large dict by pop and popitem takes amortised constant time
# per removal, keeping the order of what is left.
# obrix-args: --max-duration 1
d = {i: i for i in range(100_000)}
for k in range(0, 100_000, 2):
    d.pop(k)
ok = list(d)[:3] == [1, 3, 5] and len(d) == 50_000
while d:
    k, v = d.popitem()
    ok = ok and k == v
d = dict.fromkeys(range(100_000))
for k in list(d):
    del_value = d.pop(k)
print("ok" if ok and not d else "wrong")
