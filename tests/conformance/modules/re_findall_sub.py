# re: findall with and without groups, finditer, sub with backreferences
# and counts, split with groups and maxsplit, escape.
import re

text = "Call 555-1234 or 555-9876; office: 555-0000."
print(re.findall(r"\d{3}-\d{4}", text))
print(re.findall(r"(\d{3})-(\d{4})", text))
print(re.findall(r"5(5)5", text), re.findall(r"x", text), re.findall(r"\b\w", "one two three"))
print([m.span() for m in re.finditer(r"\d+", "a1b22c333")], [m.group() for m in re.finditer(r"[aeiou]", "education")])
print(re.sub(r"\d", "#", text), re.sub(r"(\d{3})-(\d{4})", r"\2-\1", text, count=1))
print(re.sub(r"(?P<w>\w+)@", r"\g<w> at ", "bob@x and sue@y"), re.sub(r"\s+", " ", "a   b\t\nc"))
print(re.sub(r"a", "b", "aaa", count=2), re.sub(r"^", ">", "x\ny", flags=re.M), re.sub(r"", "-", "abc"))
print(re.split(r"[,;]\s*", "a, b;c ,d"), re.split(r"(,)", "a,b,c"), re.split(r",", "a,b,c", maxsplit=1))
print(re.split(r"\W+", "Words, words, words."), re.split(r"x*", "axbc"), re.split(r"\d", ""))
print(re.escape("a.b*c?"), re.escape("100% [sure]"), re.findall(re.escape("1+1"), "1+1=2, 1+1"))
pat = re.compile(r"(?P<key>\w+)=(?P<val>[^;]*)")
print({m["key"]: m["val"] for m in pat.finditer("a=1;b=two;c=")}, pat.findall("x=y"), pat.sub(r"\2=\1", "k=v"))
print(pat.split("a=1;b=2"), pat.fullmatch("k=v").groupdict(), pat.search("no match here"))
words = re.findall(r"[A-Za-z']+", "It's a dog's life, isn't it?")
print(words, len(words))
print(re.sub(r"(\w+) (\w+)", r"\2 \1", "hello world foo bar"), re.sub(r"[aeiou]", "", "programming language"))
