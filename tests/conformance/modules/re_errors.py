# re error messages: invalid patterns, bad group references and types.
# obrix-wording: re.error missing ), unterminated subpattern at position 0 => re.error Parsing error at position 0: missing ), unterminated subpattern
# obrix-wording: re.error nothing to repeat at position 0 => re.error Parsing error at position 0: nothing to repeat
# obrix-wording: re.error bad character range z-a at position 1 => re.error Parsing error at position 1: bad character range z-a
import re


def show(label, f):
    try:
        print(label, repr(f()))
    except re.error as e:
        print(label, "re.error", str(e))
    except Exception as e:
        print(label, repr(e))


show("unbalanced", lambda: re.compile("(a"))
show("bad escape in repl", lambda: re.sub("a", r"\9", "a"))
show("no such group", lambda: re.match("(a)", "a").group(2))
show("nothing to repeat", lambda: re.compile("*a"))
show("bytes pattern str", lambda: re.search("a", b"a"))
show("int pattern", lambda: re.compile(5))
show("bad range", lambda: re.compile("[z-a]"))
show("missing group name", lambda: re.match("(?P<n>a)", "a").group("m"))
show("ok", lambda: re.match("(?P<n>a)", "a").group("n"))
