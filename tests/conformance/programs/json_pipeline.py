# A JSON processing pipeline: parse records, validate, transform, group,
# and emit a JSON report with sorted keys and indentation.
import json

raw = """[
  {"id": 1, "name": "Ann", "dept": "eng", "salary": 120000, "skills": ["py", "go"]},
  {"id": 2, "name": "Bob", "dept": "ops", "salary": 95000.5, "skills": []},
  {"id": 3, "name": "Cy", "dept": "eng", "salary": null, "skills": ["rust"]},
  {"id": 4, "name": "Di", "dept": "eng", "salary": 130000, "skills": ["py", "c++", "sql"]},
  {"id": 5, "dept": "ops", "salary": 88000, "skills": ["bash"]}
]"""
records = json.loads(raw)
valid, errors = [], []
for rec in records:
    missing = [k for k in ("id", "name", "dept", "salary") if rec.get(k) is None]
    if missing:
        errors.append({"id": rec.get("id"), "missing": missing})
    else:
        valid.append(rec)
by_dept = {}
for rec in valid:
    d = by_dept.setdefault(rec["dept"], {"count": 0, "total": 0, "skills": []})
    d["count"] += 1
    d["total"] += rec["salary"]
    for s in rec["skills"]:
        if s not in d["skills"]:
            d["skills"].append(s)
for d in by_dept.values():
    d["average"] = round(d["total"] / d["count"], 2)
    d["skills"].sort()
report = {"departments": by_dept, "errors": errors, "valid": len(valid)}
print(json.dumps(report, sort_keys=True, indent=2))
print(json.dumps(report, separators=(",", ":"), sort_keys=True))
again = json.loads(json.dumps(report))
print(again == report, again["departments"]["eng"]["skills"])
