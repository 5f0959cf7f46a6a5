# Conditional groups: a condition may name a group that opens later in the
# pattern; a group number the pattern never opens is an error.
import re

for pattern, text in [
    (r"(?(1)a|b)(c)", "bc"),
    (r"(a)?(?(1)a|b)(c)", "aac"),
    (r"(a)?(?(1)a|b)(c)", "bc"),
    (r"(?(2)x|y)(a)(b)", "yab"),
    (r"(?P<n>a)?(?(n)b|c)", "ab"),
]:
    m = re.match(pattern, text)
    print(pattern, m.group(0) if m else None, m.groups() if m else None)
for bad in [r"(?(2)a|b)(c)", r"(?(1)a|b)", r"(?(x)a|b)"]:
    try:
        re.compile(bad)
        print(bad, "compiled")
    except re.error:
        print(bad, "re.error")
