# re: match, search, fullmatch, groups, named groups, spans, flags,
# compiled patterns and their attributes.
import re

m = re.match(r"(\w+)@(\w+)\.com", "alice@example.com and more")
print(m.group(), m.group(0), m.group(1), m.group(2), m.groups(), m.span(), m.start(1), m.end(2))
print(re.match(r"\d+", "abc123"), re.search(r"\d+", "abc123").group(), re.fullmatch(r"\d+", "123x"), re.fullmatch(r"\d+", "123").group())
date = re.search(r"(?P<year>\d{4})-(?P<month>\d{2})-(?P<day>\d{2})", "due 2024-03-15!")
print(date.group("year"), date["month"], date.groupdict(), date.span(3), date.group(1, 3))
print(re.search(r"hello", "Say HELLO", re.IGNORECASE).group(), re.search(r"^b", "a\nb", re.M).span())
print(re.search(r"a.b", "a\nb"), re.search(r"a.b", "a\nb", re.S).group() == "a\nb", int(re.I), int(re.M), int(re.S))
pat = re.compile(r"(\d+)-(\d+)")
print(pat.pattern, pat.flags == re.compile("x").flags, pat.search("range 10-20").groups(), pat.match("1-2x").group())
opt = re.match(r"(a)(b)?", "ac")
print(opt.groups(), opt.group(2), opt.span(2), opt.groups())
print(re.search(r"(\w)\1", "hello").group(), re.search(r"(?<=\$)\d+", "cost $42").group(), re.search(r"\bcat\b", "concat cat").span())
print(re.match(r"", "x").span(), re.search(r"x*", "aaa").group() == "", re.search(r"é+", "caféé").group())
m2 = re.search(r"(?i)straße", "STRASSE straße")
print(m2.group() if m2 else None, re.match(r"[^\W\d_]+", "naïve1").group())
print(m.string, re.compile(r"\s+").split("a  b \t c"))
