# Str comparisons the run loop answers at the compare site: a local against
# a str constant (`op == "push"`, `op != "pop"`, startswith/endswith) for
# every kind of local (strs built by split, join, slicing and concatenation,
# equal texts that are distinct objects, non-ASCII, empty, long, and values
# that are no str, among them an instance with __eq__), in a branch, an
# elif chain, a loop test and as a kept value; one-character strs from
# iteration (ASCII, non-ASCII, long texts) compared and looked up in
# literals; constants that are no str; and len() of long texts read from
# what their counts already know, across appends that change them.


class Eq:
    def __init__(self):
        self.calls = 0

    def __eq__(self, other):
        self.calls += 1
        return other == "push"


def classify(op):
    if op == "push":
        return 1
    elif op == "pop":
        return 2
    elif op != "add":
        return 3
    return 4


def kept(op):
    a = op == "push"
    b = op != "push"
    c = not op == "é"
    d = op == "" or op == "x" * 60
    return a, b, c, d, ("y" if op == "add" else "n"), op.startswith("pu"), op.endswith("h")


long_text = "x" * 60
eq = Eq()
values = ["push", "pop", "add", "".join(["pu", "sh"]), "push pop".split()[1], "xpushx"[1:5], "pu" + "sh", "é",
          "é" * 1, "", long_text, "x" * 59 + "x", "pusH", "pushy", "Push", 5, None, 2.5, ["push"], ("push",), b"push",
          eq]
print([classify(v) for v in values])
print([kept(v) if isinstance(v, str) else classify(v) for v in values])
print(eq.calls, eq == "push", eq != "push", eq.calls)


def loop_until(words):
    i = 0
    w = words[0]
    while w != "stop":
        i += 1
        w = words[i]
    return i


print(loop_until("a b c stop d".split()), loop_until(["".join("stop")]))


def not_str_consts(x):
    return [x == 5, x != 5, x == None, x == 2 ** 70, x == (1, 2), x == 1.5, x != (1, 2)]


for x in ("5", "a", 5, 2 ** 70, (1, 2), 1.5, [1]):
    print(repr(x), not_str_consts(x))


def lex(text):
    out = []
    for c in text:
        if c == " ":
            continue
        if c in "0123456789":
            out.append(("d", c))
        elif c in "+-*/" or c == "é":
            out.append(("o", c))
        elif c not in "abc\0":
            out.append(("x", c))
        else:
            out.append(("a", c))
    return out


built = "".join(["1+a", " é\0", "€z-"]) * 2
print(lex("12 + ab*c / 7"), lex(built), lex(""), lex("a" * 50 + "9é" + "b" * 50))
print(["" in "abc", "é" in "café", "e" in "café", "\0" in "a\0b", "a" in "", "€" in built, "ab" in built])
print([c for c in "héllo wörld" if c != "l"], [c == "o" for c in "foo"], ["é" == c for c in "eé"])
it = iter("abc" * 20)
print(next(it), next(it), [c for c in it if c == "c"].count("c"))
s = "ab"
for c in s:
    s = s + c
print(s, [c for c in "ab\x7f\x80"], max("abz"), sorted("bca"))


def walk(t):
    i, seen = 0, 0
    while i < len(t):
        seen += t[i] == "x"
        i += 7
    return i, seen, len(t)


asc = "ab" * 40 + "x"
mixed = "é" * 30 + "x" * 30
print(walk(asc), walk(mixed), walk(asc), walk(mixed), [len(asc), len(mixed), asc[80], mixed[31]])
w = "x" * 50
lens = [len(w)]
for piece in ("é", "yy", "€", "z" * 60):
    w += piece
    lens.append((len(w), w[-1], w[50], walk(w)))
print(lens)
