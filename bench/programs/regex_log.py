# Regex-heavy work: tokenising a web-server log with findall and finditer,
# rewriting it with sub templates, and splitting fields.
import re

methods = ["GET", "POST", "PUT", "DELETE"]
lines = []
for i in range(4000):
    lines.append(f"10.0.{i % 256}.{(i * 7) % 256} - - [16/Dec/2026:13:{i % 60:02}:{(i * 13) % 60:02} +0000] "
                 f"\"{methods[i % 4]} /api/v{i % 3}/items/{i * 31 % 1000}?q=x{i} HTTP/1.1\" {200 + (i % 5) * 100} {i * 17 % 5000}")
log = "\n".join(lines)
line_re = re.compile(r'^(\S+) \S+ \S+ \[([^\]]+)\] "(\w+) (\S+) [^"]*" (\d{3}) (\d+)$', re.M)
total = 0
statuses = {}
for _ in range(6):
    for ip, when, method, path, status, size in line_re.findall(log):
        statuses[status] = statuses.get(status, 0) + 1
        total += int(size)
    for m in re.finditer(r"/items/(?P<id>\d+)", log):
        total += int(m.group("id")) + m.end() - m.start()
    masked = re.sub(r"(\d+)\.(\d+)\.\d+\.\d+", r"\1.\2.x.x", log)
    dated = re.sub(r"\[(\d+)/(\w+)/(\d+):", r"[\3-\2-\1 ", masked)
    total += len(dated) + len(re.findall(r"\bq=\w+", dated))
    total += sum(len(re.split(r"[/?=]", p)) for p in re.findall(r'"\w+ (\S+)', log[:20000]))
print(total, sorted(statuses.items()), dated[:90])
