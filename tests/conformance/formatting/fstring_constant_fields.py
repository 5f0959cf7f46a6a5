# Fields whose value is known from the source: str literals and their
# repetitions, next to fields that are not, under conversions and specs.
n = 3
cases = [
    f"{'ab'}",
    f"{'ab' * 3}|{3 * 'é'}|{'x' * 0}|{'x' * -2}|{'' * 5}",
    f"a{'b'}c{n}d{'e' * 2}{'f'}",
    f"{'q' * 2!s}{'q' * 2!r}{'é' * 2!a}",
    f"{'ab' * 2:>8}|{'ab' * 2:.3}|{'z'!r:>6}",
    f"{'ab' * 2 = }|{'c'=}",
    f"{'x' * 5000}"[4995:] + str(len(f"{'x' * 5000}{n}")),
    f"{'y' * 4096}"[-3:] + str(len(f"{'é' * 2048}{n}")),
    f"{n * 'k'}{'k' * n}",
    f"{'a' 'b' * 2}",
    f"{('m' * 2) * 2}{'p' + 'q'}",
    f"",
    f"{''}",
    f"{'{}'}{{}}{'}'}",
    f"{f'{n}' * 2}{f'{'w' * 2}' * 2}",
]
class I:
    def __str__(self):
        return "I!"
    def __repr__(self):
        return "R"
big, neg = 2**70, -(2**63)
cases += [
    f"{n}{-n}{0}{neg}{neg + 1}{2**63 - 1}{big}{True}{False}",
    f"{n!s}{n!r}{n!a}{n:3}{n:{n}}{n:{'>'}{n}}",
    f"{I()}|{I()!s}|{I()!r}|{n}{I()}",
    f"{n}" + f"{'-' * 3}{n}{'-'}" * 2,
    f"{1}{2}{3}{4}{5}{6}{7}{8}{9}{10}{11}{12}{13}{14}{15}{16}{17}{18}",
]
for c in cases:
    print(repr(c), type(c).__name__)
for make in (lambda: f"{'x' * 1.5}", lambda: f"{'x' * 'y'}", lambda: f"{'x' * n}{'x' * 1.5}"):
    try:
        print(make())
    except TypeError:
        print("TypeError")
print(f"{b'x' * 2}|{True * 'x'}|{'x' * True}")
def g():
    return f"{'r' * 3}{n}"
print(g(), g() == g())
