# json.dumps and json.loads of a document of about 1 MB: records with
# nested lists, short repeated keys, numbers, floats and text.
import json

records = []
for i in range(6000):
    records.append({
        "id": i,
        "name": "user" + str(i),
        "email": "user" + str(i) + "@example.com",
        "active": i % 3 == 0,
        "score": i * 1.25,
        "tags": ["alpha", "beta", "gamma"][: i % 4],
        "address": {"street": str(i) + " Main Street", "city": "Springfield", "zip": 10000 + i},
        "note": None,
    })
doc = {"records": records, "count": len(records)}

total = 0
for _ in range(5):
    text = json.dumps(doc)
    back = json.loads(text)
    total += len(text) + len(back["records"])
pretty = json.dumps(doc, indent=2, sort_keys=True)
print(len(text), len(pretty), total, back == doc)
