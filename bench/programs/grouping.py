# Dict-of-lists grouping: records grouped by several keys with setdefault,
# membership tests and defaultdict, then aggregated per group.
from collections import defaultdict

cities = ["Oslo", "Lima", "Pune", "Kyiv", "Rome", "Baku", "Doha", "Riga"]
records = []
for i in range(200000):
    records.append((i, cities[i % 8], (i * 37) % 101, i % 12))

by_city = {}
for rec in records:
    by_city.setdefault(rec[1], []).append(rec)
by_month = {}
for rec in records:
    m = rec[3]
    if m not in by_month:
        by_month[m] = []
    by_month[m].append(rec[2])
by_score = defaultdict(list)
for rid, city, score, month in records:
    by_score[score % 10].append(rid)

summary = []
for city in sorted(by_city):
    group = by_city[city]
    summary.append((city, len(group), sum(r[2] for r in group) // len(group)))
months = [(m, max(v), min(v), len(v)) for m, v in sorted(by_month.items())]
buckets = {k: sum(v) % 1000003 for k, v in by_score.items()}
pairs = {}
for rid, city, score, month in records:
    key = (city, month)
    bucket = pairs.get(key)
    if bucket is None:
        bucket = pairs[key] = []
    bucket.append(score)
print(summary[:3], months[:2], sorted(buckets.items())[:3], len(pairs), sum(len(v) for v in pairs.values()))
