# re: the Unicode classes \d \s \w \b and their negations give the same
# answers whether the subject is all ASCII or not, with one compiled
# pattern serving both kinds of subject in either order.
import re

ascii_text = "id 42, x_1 = 7.5;\tend\nTAB\x0bvt\x0cff  caf 2024-03-15"
wide_text = "id ٤٢, x_1 = 7.5;\tend\nnaïve café\u00a0nbsp \u2003em ３ 2024-03-15 ß"
patterns = [r"\d+", r"\D+", r"\s+", r"\S+", r"\w+", r"\W+", r"\b\w", r"\B\w", r"[\d.]+", r"[^\w\s]+",
            r"(\d+)\.(\d+)", r"\b\d{4}-\d{2}-\d{2}\b", r"(?m)^\w+$", r"\w+(?=\s)", r"(?<=\s)\S"]
for p in patterns:
    c = re.compile(p)
    for text in (ascii_text, wide_text, ascii_text):
        print(p, c.findall(text), [m.span() for m in c.finditer(text)][:4])
    print(re.sub(p, "<>", ascii_text)[:40], re.sub(p, "<>", wide_text)[:40], re.split(p, ascii_text)[:5])
    print(c.search(ascii_text[5:]), c.match(ascii_text[3:]), c.fullmatch("42"), c.search("é 9"))

# Case-blind matches of pattern letters outside ASCII against ASCII text.
for p, t in [("(?i)ſ", "s S"), ("(?i)\u212a", "k K"), ("(?i)straße", "STRASSE strasse"), ("(?i)[ſ\u212a]+\\w", "sk_K")]:
    print(p, re.findall(p, t), re.findall(p, t + " ſ \u212a"))
print(re.findall(r"(?a)\w+", "naïve café"), re.findall(r"(?a)\d", "4٤"), re.findall(r"\w+", ""), re.sub(r"\s", "", ""))
print(re.findall(r"\d", "1" * 50 + "é" + "2" * 5), len(re.findall(r"\w+", "ab " * 1000)))
