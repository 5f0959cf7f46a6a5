# unicodedata: category, name, lookup, combining, normalize and
# is_normalized, and the database version.
import unicodedata

for ch in ["A", "a", "1", " ", "é", "\u0301", "日", "🙂", "_", "-", "\n", "Ⅻ", "٣", "\u200b"]:
    print(repr(ch), unicodedata.category(ch), unicodedata.name(ch, "<no name>"), unicodedata.combining(ch))
print(unicodedata.lookup("LATIN SMALL LETTER E WITH ACUTE"), unicodedata.lookup("SNOWMAN"), unicodedata.name("☃"))
s = "Cafe\u0301 ﬁ ①"
for form in ["NFC", "NFD", "NFKC", "NFKD"]:
    n = unicodedata.normalize(form, s)
    print(form, repr(n), len(n), unicodedata.is_normalized(form, n), unicodedata.is_normalized(form, s))
print(unicodedata.normalize("NFC", "e\u0301") == "é", unicodedata.normalize("NFD", "é") == "e\u0301")
try:
    unicodedata.lookup("NO SUCH CHARACTER NAME")
except KeyError as e:
    print("KeyError", e)
try:
    unicodedata.name("\x00")
except ValueError as e:
    print("ValueError", e)
