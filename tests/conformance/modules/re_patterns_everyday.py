# Regular expressions: lookarounds, lazy quantifiers, backreferences, sub counts
# and templates, split groups, flags, unicode words, match objects and errors.
import re

def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e).partition("(")[0], e)


show("lookahead", lambda: re.findall(r"\w+(?=,)", "a, bb, ccc"))
show("neg lookbehind", lambda: re.findall(r"(?<!\$)\b\d+", "$10 20 $30 40"))
show("non-greedy", lambda: re.findall(r"<.+?>", "<a><b>c</b>"))
show("backref", lambda: re.findall(r"(\w)\1", "aabbcd ee"))
show("named backref", lambda: re.sub(r"(?P<w>\w+) (?P=w)", r"\g<w>", "hello hello world world x"))
show("sub count", lambda: re.sub(r"a", "b", "aaaa", count=2))
show("split maxsplit", lambda: re.split(r"\s+", "a b  c   d", maxsplit=2))
show("split groups", lambda: re.split(r"(\d)", "a1b2c"))
show("dotall", lambda: re.findall(r"a.b", "a\nb", re.S))
show("multiline", lambda: re.findall(r"^\w", "ab\ncd\nef", re.M))
show("ignorecase", lambda: re.findall(r"[a-c]+", "ABCabcXYZ", re.I))
show("anchors", lambda: (re.match(r"\d+$", "123\n") is not None, re.fullmatch(r"\d+", "123\n")))
show("optional group", lambda: re.match(r"(a)(b)?", "a").groups())
show("group tuple", lambda: re.match(r"(\w+)@(\w+)\.com", "joe@site.com").group(1, 2, 0))
show("span group", lambda: re.search(r"(b+)", "abbbc").span(1))
show("finditer", lambda: [(m.start(), m.group()) for m in re.finditer(r"\d+", "a12b345")])
show("unicode word", lambda: re.findall(r"\w+", "héllo wörld 123 _x"))
show("escape sub", lambda: re.sub(r"\.", r"\\.", "a.b"))
show("empty matches", lambda: re.sub(r"", "-", "abc"))
show("char class", lambda: re.findall(r"[^\w\s]", "a-b, c!"))
show("quantifier", lambda: re.findall(r"\d{2,3}", "1 12 123 1234"))
show("alternation", lambda: re.findall(r"cat|dog", "catdog cow"))
show("compiled flags", lambda: re.compile(r"x", re.I | re.M).flags & (re.I | re.M) == (re.I | re.M))
show("no match group", lambda: re.match(r"x", "y").group())
show("bad group", lambda: re.match(r"(x)", "x").group(5))
show("match repr", lambda: re.search(r"b+", "abbc"))
show("pattern repr", lambda: re.compile(r"a\d", re.I))
show("sub template", lambda: re.sub(r"(\d+)-(\d+)", r"\2-\1 [\g<0>]", "10-20"))
show("findall nested", lambda: re.findall(r"((a)(b))", "abab"))
