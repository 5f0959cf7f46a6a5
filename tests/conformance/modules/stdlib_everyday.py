# json, re, math, collections, itertools and datetime used together.
import json
import re
import math
from collections import Counter, defaultdict, deque, namedtuple
import itertools
from datetime import date, datetime, timedelta, timezone

doc = {"name": "x", "tags": ["a", "b"], "n": 1.5, "ok": True, "none": None, "nested": {"k": [1, {"z": 0}]}}
s = json.dumps(doc)
print(s)
print(json.dumps(doc, indent=2, sort_keys=True))
print(json.dumps([1, "é", "\n"]), json.dumps("é", ensure_ascii=False), json.dumps({"a": 1}, separators=(",", ":")))
print(json.loads(s) == doc, json.loads('[1, 2.0, "x", null, true, {"a": []}]'), json.loads('"\\u00e9"'), json.dumps({1: 2, "b": [None]}))
try:
    json.loads("{bad}")
except json.JSONDecodeError as e:
    print("decode error", e)
text = "Order 66 shipped 2024-01-15; order 7 pending 2023-12-01."
print(re.findall(r"\d+", text), re.findall(r"(\d{4})-(\d\d)-(\d\d)", text))
m = re.search(r"(?P<y>\d{4})-(?P<m>\d\d)", text)
print(m.group(), m.group(1), m.group("m"), m.groups(), m.groupdict(), m.span(), m.start(), m.end())
print(re.sub(r"\d", "#", "a1b22"), re.sub(r"(\w+)@(\w+)", r"\2 at \1", "me@host"), re.split(r"[;,]\s*", "a, b;c"))
print(re.match(r"order", text, re.I) is not None, re.fullmatch(r"\w+", "abc_1").group(), re.compile(r"o(r)").findall(text))
print(math.sqrt(16), math.floor(-2.5), math.ceil(2.1), math.pi, math.gcd(12, 18), math.isclose(0.1 + 0.2, 0.3), math.inf > 1e308)
print(math.log(math.e), math.log10(1000), math.log2(8), math.factorial(10), math.trunc(-2.7), math.copysign(3, -0.0))
c = Counter("abracadabra")
print(c.most_common(2), c["a"], c["z"], sorted(c.elements())[:4], c.total(), Counter([1, 1, 2]) + Counter([2]))
dd = defaultdict(list)
for w in ["apple", "avocado", "banana"]:
    dd[w[0]].append(w)
print(dict(dd), dd["z"], len(dd))
dq = deque([1, 2, 3], maxlen=4)
dq.appendleft(0)
dq.append(4)
dq.rotate(1)
print(dq, dq.popleft(), dq.pop(), list(dq))
P = namedtuple("P", ["x", "y"])
p = P(1, y=2)
print(p, p.x, p[1], p._asdict(), p._replace(x=9), P._fields, tuple(p))
print(list(itertools.chain([1], (2, 3))), list(itertools.islice(itertools.count(5), 3)), list(itertools.pairwise("abcd")))
print(list(itertools.compress("abcdef", [1, 0, 1, 0, 1])), list(itertools.islice(itertools.cycle("xy"), 5)), list(itertools.repeat(7, 3)))
d = date(2024, 2, 28)
print(d + timedelta(days=2), d.isoformat(), d.weekday(), d.strftime("%d/%m/%Y %A %b"), (date(2024, 12, 25) - d).days)
dt = datetime(2024, 1, 15, 9, 30, 5)
print(dt, dt.isoformat(), dt + timedelta(hours=20, minutes=45), dt.date(), dt.strftime("%H:%M:%S %p %j"), repr(dt))
print(timedelta(days=1, seconds=3661), timedelta(hours=-1), timedelta(weeks=2).total_seconds(), datetime(2024, 1, 1, tzinfo=timezone.utc).isoformat())
print(datetime.strptime("2024-03-05 14:07", "%Y-%m-%d %H:%M"), date.fromisoformat("2024-07-04"), datetime.fromisoformat("2024-07-04T10:00:00"))
