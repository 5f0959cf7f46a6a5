# Native-heavy str and bytes work: searching, counting, splitting on
# separators and lines, replacing, stripping, padding, case mapping of
# non-ASCII text, and the codecs.

para = ("Der schnelle braune Fuchs springt über den faulen Hund. "
        "Ελληνικά κείμενα, русский текст и 日本語のテキスト. ")
doc = "\n".join(f"{i:05d}: {para}" for i in range(3000))
data = doc.encode()
total = 0
for _ in range(40):
    total += doc.count("Fuchs") + doc.find("99999") + doc.rfind("00001")
    total += len(doc.replace("Hund", "Katze"))
    lines = doc.splitlines()
    total += len(lines)
    for line in lines[::50]:
        head, sep, rest = line.partition(": ")
        total += int(head) + len(rest.strip(". ").split(", "))
    total += len(doc.upper()) + len(doc.lower())
    total += len(",".join(line[:5] for line in lines))
    total += len(data.split(b"\n")) + data.count(b"\xc3") + len(data.replace(b"Fuchs", b"Fox"))
    total += len(data.decode("utf-8")) + len(doc.encode("utf-16")) + len(doc.encode("ascii", "replace"))
    total += sum(1 for line in lines if line.endswith(". "))
    total += len("|".join(w.center(12, "*") for w in lines[7].split()))
print(total)
