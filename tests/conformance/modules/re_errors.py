# re error messages: invalid patterns, bad group references and types.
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
