#!/usr/bin/env python3
"""Native-operation bombs: the time limit holds over loops of medium work.

One bomb per native operation that walks its operand: each method of the
builtin kinds, builtin function, constructor, function of the data modules
(json, math, re, unicodedata, itertools) and operator, called in a
`while True:` loop on an operand of a few megabytes under a 0.5 s limit.
Every bomb must end with the uncatchable TimeoutError within the safety
suite's bound (20% of the limit plus 50 ms, plus the fixed cost of a run);
the cases are written to a temporary folder and run by scripts/safety.py,
with its options (--obrix, --runtime WORKER for the product path, --jobs).

The table is checked against the interpreter first, so that an operation
added later without its bomb fails the suite:
  - methods: every built-in name (obrix/src/values/static_strings.def,
    where every method name the dispatchers test lives) is called on a
    small receiver of each kind through obrix-run; each name the kind
    answers needs a bomb or a place in CONSTANT (with why);
  - module functions: the function lists of obrix/src/modules/modules.cpp;
  - builtin functions: obrix-types/src/builtin_function.hpp.

    native_bombs.py --obrix PATH [--runtime WORKER] [--jobs N] [--only NAME]

Standard library only.
"""

from __future__ import annotations

import argparse
import keyword
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LIMIT = "0.5"
N = 4_000_000  # characters or bytes of a text operand
ITEMS = 250_000  # items of a container operand

# Setups by operand; a bomb names one (or gives its own lines).
SETUPS = {
    "s": f's = "a" * {N}',
    "u": f's = "é" * {N // 2}',
    "b": f'b = b"a" * {N}',
    "l": f"l = list(range({ITEMS}))",
    "t": f"t = tuple(range({ITEMS}))",
    "d": f"d = dict.fromkeys(range({ITEMS}), 0)",
    "e": f"e = set(range({ITEMS}))",
    "f": f"f = frozenset(range({ITEMS}))",
    "q": f"from collections import deque\nq = deque(range({ITEMS}))",
    "c": f"from collections import Counter\nc = Counter(range({ITEMS}))",
    "n": "from collections import namedtuple\nP = namedtuple('P', [f'x{i}' for i in range(2000)])\n"
         "p = P(*range(2000))",
    "i": "x = 7 ** 300_000",
    "j": "x = 7 ** 4_700",  # as many digits as str() converts
    "k": f's = "a" * {N}\nk = s[:-1] + "a"\nd2 = {{s: 1}}',  # equal long texts, apart
    "r": f'import re\ns = "a" * {N}\np = re.compile("a+b")',
    "m": f'import re\ns = "a" * {N}\nm = re.match("(a*)", s)',
}

# kind -> {method: (setup, statement)}; the statement runs in the loop.
METHODS: dict[str, dict[str, tuple[str, str]]] = {
    "str": {
        "join": ("l", '"".join(map(str, l[:20000]))'),
        "lower": ("u", "s.lower()"), "upper": ("s", "s.upper()"), "capitalize": ("s", "s.capitalize()"),
        "title": ("s", "s.title()"), "swapcase": ("s", "s.swapcase()"), "casefold": ("u", "s.casefold()"),
        "isalpha": ("s", "s.isalpha()"), "isdigit": ("s", 's.replace("a", "1").isdigit()'),
        "isalnum": ("s", "s.isalnum()"), "isnumeric": ("s", 's.replace("a", "1").isnumeric()'),
        "isspace": ("s", 's.replace("a", " ").isspace()'), "islower": ("s", "s.islower()"),
        "isupper": ("s", "s.isupper()"), "isascii": ("s", "s.isascii()"),
        "isdecimal": ("s", 's.replace("a", "1").isdecimal()'), "isidentifier": ("s", "s.isidentifier()"),
        "istitle": ("s", '("A" + s).istitle()'),
        "find": ("s", 's.find("b")'), "rfind": ("s", 's.rfind("b")'), "count": ("u", 's.count("b")'),
        "index": ("s", 'try:\n        s.index("b")\n    except ValueError:\n        pass'),
        "rindex": ("s", 'try:\n        s.rindex("b")\n    except ValueError:\n        pass'),
        "startswith": ("s", 's.startswith("b", 1, -1)'), "endswith": ("s", 's.endswith("b", 1, -1)'),
        "strip": ("s", 's.strip("b")'), "lstrip": ("s", "s.lstrip()"), "rstrip": ("s", "s.rstrip()"),
        "removeprefix": ("s", 's.removeprefix("a")'), "removesuffix": ("s", 's.removesuffix("a")'),
        "split": ("s", 's.split("b")'), "rsplit": ("s", 's.rsplit("b")'), "splitlines": ("s", "s.splitlines()"),
        "partition": ("s", 's.partition("b")'), "rpartition": ("s", 's.rpartition("b")'),
        "replace": ("s", 's.replace("b", "c")'), "center": ("s", "s.center(10)"), "ljust": ("s", "s.ljust(10)"),
        "rjust": ("s", "s.rjust(10)"), "zfill": ("s", "s.zfill(10)"), "expandtabs": ("s", "s.expandtabs()"),
        "encode": ("u", "s.encode()"),
    },
    "bytes": {
        "join": ("l", 'b"".join([b"ab"] * 500_000)'),
        "lower": ("b", "b.lower()"), "upper": ("b", "b.upper()"), "capitalize": ("b", "b.capitalize()"),
        "title": ("b", "b.title()"), "swapcase": ("b", "b.swapcase()"), "isalpha": ("b", "b.isalpha()"),
        "isdigit": ("b", 'b.replace(b"a", b"1").isdigit()'), "isalnum": ("b", "b.isalnum()"),
        "isspace": ("b", 'b.replace(b"a", b" ").isspace()'), "islower": ("b", "b.islower()"),
        "isupper": ("b", "b.isupper()"), "isascii": ("b", "b.isascii()"), "istitle": ("b", '(b"A" + b).istitle()'),
        "find": ("b", 'b.find(b"b")'), "rfind": ("b", 'b.rfind(b"b")'), "count": ("b", 'b.count(b"b")'),
        "index": ("b", 'try:\n        b.index(b"b")\n    except ValueError:\n        pass'),
        "rindex": ("b", 'try:\n        b.rindex(b"b")\n    except ValueError:\n        pass'),
        "startswith": ("b", 'b.startswith(b"b", 1, -1)'), "endswith": ("b", 'b.endswith(b"b", 1, -1)'),
        "strip": ("b", 'b.strip(b"b")'), "lstrip": ("b", "b.lstrip()"), "rstrip": ("b", "b.rstrip()"),
        "removeprefix": ("b", 'b.removeprefix(b"a")'), "removesuffix": ("b", 'b.removesuffix(b"a")'),
        "split": ("b", 'b.split(b"b")'), "rsplit": ("b", 'b.rsplit(b"b")'), "splitlines": ("b", "b.splitlines()"),
        "partition": ("b", 'b.partition(b"b")'), "rpartition": ("b", 'b.rpartition(b"b")'),
        "replace": ("b", 'b.replace(b"b", b"c")'), "center": ("b", "b.center(10)"), "ljust": ("b", "b.ljust(10)"),
        "rjust": ("b", "b.rjust(10)"), "zfill": ("b", "b.zfill(10)"), "decode": ("b", "b.decode()"),
        "hex": ("b", "b.hex()"), "fromhex": ("b", f'h = "61" * {N // 2}\nwhile True:\n    bytes.fromhex(h)'),
    },
    "list": {
        "insert": ("l", "l.insert(0, 1)\n    l.pop(0)"), "extend": ("l", "k = []\n    k.extend(l)"),
        "reverse": ("l", "l.reverse()"), "sort": ("l", "l.sort()"), "pop": ("l", "l.insert(0, 1)\n    l.pop(0)"),
        "clear": ("l", "k = l.copy()\n    k.clear()"), "copy": ("l", "l.copy()"),
        "remove": ("l", "l.append(-1)\n    l.remove(-1)"), "index": ("l", "l.index(l[-1])"),
        "count": ("l", "l.count(-1)"),
    },
    "tuple": {"index": ("t", "t.index(t[-1])"), "count": ("t", "t.count(-1)")},
    "namedtuple": {
        "index": ("n", "p.index(1999)"), "count": ("n", "p.count(-1)"), "_make": ("n", "P._make(p)"),
        "_replace": ("n", "p._replace(x0=1)"), "_asdict": ("n", "p._asdict()"),
        "__getnewargs__": ("n", "p.__getnewargs__()"),
    },
    "dict": {
        "fromkeys": ("l", "dict.fromkeys(l)"), "clear": ("d", "k = d.copy()\n    k.clear()"),
        "copy": ("d", "d.copy()"), "update": ("d", "k = {}\n    k.update(d)"),
    },
    "Counter": {
        "fromkeys": ("c", "try:\n        c.fromkeys(c)\n    except NotImplementedError:\n        pass\n"
                          "    c.copy()"),
        "clear": ("c", "k = c.copy()\n    k.clear()"), "copy": ("c", "c.copy()"),
        "update": ("c", "k = Counter()\n    k.update(c)"), "most_common": ("c", "c.most_common(3)"),
        "elements": ("c", "list(c.elements())"), "total": ("c", "c.total()"),
        "subtract": ("c", "k = Counter()\n    k.subtract(c)"),
    },
    "set": {
        "clear": ("e", "k = e.copy()\n    k.clear()"), "copy": ("e", "e.copy()"),
        "update": ("e", "k = set()\n    k.update(e)"), "union": ("e", "e.union(e)"),
        "intersection": ("e", "e.intersection(e)"), "difference": ("e", "e.difference(e)"),
        "symmetric_difference": ("e", "e.symmetric_difference(e)"), "issubset": ("e", "e.issubset(e)"),
        "issuperset": ("e", "e.issuperset(e)"), "isdisjoint": ("e", "e.isdisjoint(set(range(-5, 0)))"),
    },
    "frozenset": {
        "copy": ("f", "set(f).copy()"), "union": ("f", "f.union(f)"),
        "intersection": ("f", "f.intersection(f)"), "difference": ("f", "f.difference(f)"),
        "symmetric_difference": ("f", "f.symmetric_difference(f)"), "issubset": ("f", "f.issubset(f)"),
        "issuperset": ("f", "f.issuperset(f)"), "isdisjoint": ("f", "f.isdisjoint(frozenset(range(-5, 0)))"),
    },
    "deque": {
        "insert": ("q", "q.insert(1, -1)\n    q.remove(-1)"), "extend": ("q", "k = deque()\n    k.extend(q)"),
        "reverse": ("q", "q.reverse()"), "clear": ("q", "k = q.copy()\n    k.clear()"), "copy": ("q", "q.copy()"),
        "remove": ("q", "q.append(-1)\n    q.remove(-1)"), "index": ("q", "q.index(q[-1])"),
        "count": ("q", "q.count(-1)"), "extendleft": ("q", "k = deque()\n    k.extendleft(q)"),
        "rotate": ("q", f"q.rotate({ITEMS // 2})"),
    },
    "dict_keys": {"isdisjoint": ("d", "d.keys().isdisjoint(range(-5, 0))")},
    "dict_items": {"isdisjoint": ("d", "d.items().isdisjoint([(-1, 0)])")},
    "pattern": {
        "split": ("r", "p.split(s)"), "match": ("r", "p.match(s)"), "search": ("r", "p.search(s)"),
        "fullmatch": ("r", "p.fullmatch(s)"), "findall": ("r", "p.findall(s)"), "sub": ("r", 'p.sub("", s)'),
        "finditer": ("r", "list(p.finditer(s))"),
    },
    "match": {
        "group": ("m", "m.group(1)"), "groups": ("m", "m.groups()"), "groupdict": ("m", "m.groupdict()"),
        "start": ("m", "m.start(1)"), "end": ("m", "m.end(1)"), "span": ("m", "m.span(1)"),
    },
    "range": {},
}

# Methods whose time does not grow with the operand's size (a bomb would
# never end by time in a loop of them alone): why, by kind.
CONSTANT = {
    "list": {"append": "adds at the end", "pop": "the bomb for pop(0) is under insert; pop() takes the last"},
    "deque": {"append": "an end", "appendleft": "an end", "pop": "an end", "popleft": "an end"},
    "dict": {"get": "hashed", "keys": "a view", "values": "a view", "items": "a view", "setdefault": "hashed",
             "popitem": "the last entry", "pop": "hashed"},
    "Counter": {"get": "hashed", "keys": "a view", "values": "a view", "items": "a view", "setdefault": "hashed",
                "popitem": "the last entry", "pop": "hashed"},
    "set": {"pop": "one element", "add": "hashed", "remove": "hashed", "discard": "hashed"},
    "range": {"index": "arithmetic", "count": "arithmetic"},
}

# Builtin functions and constructors (by their name), module functions
# ("module.name") and operators: (setup, statement).
FUNCTIONS: dict[str, tuple[str, str]] = {
    "abs": ("i", "abs(-x)"), "all": ("l", "all(l)"), "any": ("l", "any([0] * 300_000)"), "bin": ("i", "bin(x)"),
    "divmod": ("i", "divmod(x, 7 ** 1000)"), "enumerate": ("l", "list(enumerate(l))"),
    "filter": ("l", "list(filter(None, l))"), "hash": ("s", 'hash(s + "")'), "hex": ("i", "hex(x)"),
    "map": ("l", "list(map(abs, l))"), "max": ("l", "max(l)"), "min": ("l", "min(l)"), "oct": ("i", "oct(x)"),
    "pow": ("i", "pow(x, 2, 7 ** 1000)"), "repr": ("s", "repr(s)"),
    "reversed": ("l", "list(reversed(l))"), "round": ("i", "round(x, -10)"), "sorted": ("l", "sorted(l)"),
    "sum": ("l", "sum(l)"), "zip": ("l", "list(zip(l, l))"),
    "int": ("i", "int(hx, 16)"),
    "str": ("j", "str(x)"), "float": ("s", 'float("1" * 300)'), "bytes": ("s", "bytes(s, 'utf-8')"),
    "list": ("t", "list(t)"), "tuple": ("l", "tuple(l)"), "set": ("l", "set(l)"), "frozenset": ("l", "frozenset(l)"),
    "dict": ("d", "dict(d)"), "deque": ("l", "from collections import deque\n    deque(l)"),
    "Counter": ("s", f"from collections import Counter\n    Counter(s[:{N // 8}])"),
    "defaultdict": ("d", "from collections import defaultdict\n    defaultdict(int, d)"),
    "json.dumps": ("l", "import json\n    json.dumps(l)"),
    "json.loads": ("l", f"import json\n    json.loads('[' + '1,' * {ITEMS} + '1]')"),
    "re.escape": ("s", "import re\n    re.escape(s)"), "re.search": ("s", 'import re\n    re.search("b", s)'),
    "re.match": ("s", 'import re\n    re.match("a*b", s)'), "re.fullmatch": ("s", 'import re\n    re.fullmatch("a*b", s)'),
    "re.findall": ("s", 'import re\n    re.findall("b", s)'), "re.sub": ("s", 'import re\n    re.sub("b", "", s)'),
    "re.split": ("s", 'import re\n    re.split("b", s)'),
    "re.finditer": ("s", 'import re\n    list(re.finditer("b", s))'),
    "unicodedata.normalize": ("u", 'import unicodedata\n    unicodedata.normalize("NFD", s)'),
    "unicodedata.is_normalized": ("u", 'import unicodedata\n    unicodedata.is_normalized("NFD", s)'),
    "itertools.islice": ("l", "import itertools\n    list(itertools.islice(l, None))"),
    "itertools.chain": ("l", "import itertools\n    list(itertools.chain(l, l))"),
    "itertools.compress": ("l", "import itertools\n    list(itertools.compress(l, l))"),
    "itertools.pairwise": ("l", "import itertools\n    list(itertools.pairwise(l))"),
    "itertools.cycle": ("l", "import itertools\n    c = itertools.cycle(l)\n    for _ in l: next(c)"),
    "itertools.repeat": ("l", f"import itertools\n    list(itertools.repeat(0, {ITEMS}))"),
    "itertools.count": ("l", "import itertools\n    list(zip(itertools.count(), l))"),
    "str +": ("s", 's + ""'), "bytes +": ("b", 'b + b""'), "list +": ("l", "l + l"), "tuple +": ("t", "t + t"),
    "str ==": ("s", 's == s[:-1] + "b"'), "bytes ==": ("b", 'b == b[:-1] + b"b"'), "list ==": ("l", "l == l[:]"),
    "tuple ==": ("t", "t == t[:-1] + (0,)"), "deque ==": ("q", "q == q.copy()"), "dict ==": ("d", "d == d.copy()"),
    "set ==": ("e", "e == e.copy()"), "str <": ("s", 's < s[:-1] + "b"'), "list <": ("l", "l < l[:]"),
    "str in": ("s", '"b" in s'), "bytes in": ("b", 'b"b" in b'), "list in": ("l", "-1 in l"),
    "tuple in": ("t", "-1 in t"), "deque in": ("q", "-1 in q"),
    "dict [] long key": ("k", "d2[k]"), "sorted long texts": ("k", "sorted([s, k, s])"),
    "list.count long text": ("k", "[s, s].count(k)"), "bytes hash": ("b", 'hash(b + b"")'),
    "int *": ("i", "x * x"), "int //": ("i", "x // 7 ** 1000"),
    "int <<": ("i", "x << 1"), "int ==": ("i", "x == x + 1"), "int str": ("j", "f'{x}'"),
    "str *": ("s", "s * 2"), "list *": ("l", "l * 2"), "str slice": ("s", "s[::-1]"), "list slice": ("l", "l[::-1]"),
}

# Builtin functions whose time does not grow with their operand.
CONSTANT_BUILTINS = {
    "chr": "one character", "getattr": "one attribute", "hasattr": "one attribute", "id": "an identity",
    "isinstance": "a type test", "len": "a stored length", "next": "one step", "open": "a host request",
    "ord": "one character", "setattr": "one attribute", "type": "a type",
    "print": "bounded by the output limit",
}
# Module functions that take constant time or suspend for the host.
CONSTANT_MODULE_FUNCTIONS = {"re.compile": "a pattern cached by text", "unicodedata.category": "one character",
                             "unicodedata.name": "one character", "unicodedata.lookup": "one name",
                             "unicodedata.combining": "one character"}
# The integer functions of math take 64-bit integers only (a big integer
# is refused), and their results must fit one; log of a big integer is
# refused too.
CONSTANT_MODULE_FUNCTIONS.update({f"math.{n}": "64-bit integers only" for n in (
    "factorial", "gcd", "lcm", "isqrt", "comb", "perm", "log", "log2", "log10")})
DATA_MODULES = ("Json", "Math", "Re", "Unicodedata", "Itertools")
# Float functions of math, constant whatever their argument.
FLOAT_MATH = {"floor", "ceil", "trunc", "sqrt", "cbrt", "pow", "exp", "exp2", "expm1", "log1p", "fabs", "isnan",
              "isinf", "isfinite", "copysign", "isclose", "nextafter", "ulp", "sin", "cos", "tan", "asin", "acos",
              "atan", "atan2", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "degrees", "radians", "fmod",
              "remainder", "modf", "frexp", "ldexp", "gamma", "lgamma", "erf", "erfc"}

# Small receivers the dispatch probe calls each name on.
PROBE_RECEIVERS = {
    "str": '"ab"', "bytes": 'b"ab"', "list": "[1, 2]", "tuple": "(1, 2)", "dict": "{1: 2}", "set": "{1, 2}",
    "frozenset": "frozenset({1})", "deque": "deque([1, 2])", "dict_keys": "{1: 2}.keys()",
    "dict_values": "{1: 2}.values()", "dict_items": "{1: 2}.items()", "Counter": 'Counter("ab")',
    "pattern": 're.compile("a")', "match": 're.match("a", "ab")', "range": "range(3)", "namedtuple": "P(1, 2)",
}


def builtin_names() -> list[str]:
    text = (ROOT / "obrix/src/values/static_strings.def").read_text(encoding="utf-8")
    return [n for n in re.findall(r'X\(\d+, \w+, "([A-Za-z_][A-Za-z0-9_]*)"\)', text)
            if not keyword.iskeyword(n) and not (n.startswith("__") and n != "__getnewargs__")]


def answered_methods(obrix: str) -> dict[str, set[str]]:
    """The names each kind answers, asked of the interpreter itself."""
    lines = ["from collections import deque, Counter, namedtuple", "import re", 'P = namedtuple("P", "x y")']
    for kind, expr in PROBE_RECEIVERS.items():
        for name in builtin_names():
            lines.append(f"try:\n    ({expr}).{name}()\nexcept AttributeError as e:\n"
                         f"    if 'has no attribute' not in str(e): print('{kind}.{name}')\n"
                         f"except BaseException:\n    print('{kind}.{name}')\nelse:\n    print('{kind}.{name}')")
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write("\n".join(lines) + "\n")
    try:
        out = subprocess.run([obrix, "--max-duration", "60", f.name], capture_output=True, text=True, check=True).stdout
    finally:
        Path(f.name).unlink()
    found: dict[str, set[str]] = {k: set() for k in PROBE_RECEIVERS}
    for line in out.split():
        kind, _, name = line.partition(".")
        found[kind].add(name)
    return found


def module_functions() -> list[str]:
    text = (ROOT / "obrix/src/modules/modules.cpp").read_text(encoding="utf-8")
    out = []
    for group, names in re.findall(r"b\.functions\(ModuleGroup::(\w+),\s*\{([^}]*)\}", text):
        if group in DATA_MODULES:
            out += [f"{group.lower()}.{n}" for n in re.findall(r'"(\w+)"', names)]
    return out


def builtin_functions() -> list[str]:
    text = (ROOT / "obrix-types/src/builtin_function.hpp").read_text(encoding="utf-8")
    block = re.search(r"kBuiltinFunctionNames\[[^]]*\] = \{([^}]*)\}", text)
    return re.findall(r'"(\w+)"', block.group(1)) if block else []


def missing_bombs(obrix: str) -> list[str]:
    missing = []
    for kind, names in answered_methods(obrix).items():
        for name in sorted(names):
            if name not in METHODS.get(kind, {}) and name not in CONSTANT.get(kind, {}):
                missing.append(f"method {kind}.{name}")
    for f in module_functions():
        short = f.split(".", 1)[1]
        if f not in FUNCTIONS and f not in CONSTANT_MODULE_FUNCTIONS and not (
                f.startswith("math.") and short in FLOAT_MATH):
            missing.append(f"module function {f}")
    for f in builtin_functions():
        if f not in FUNCTIONS and f not in CONSTANT_BUILTINS:
            missing.append(f"builtin {f}")
    return missing


def bomb_program(key: str, setup: str, stmt: str) -> str:
    head = (f"# Generated by scripts/native_bombs.py: {key} in a loop.\n"
            f"# obrix-args: --max-duration {LIMIT}\n"
            f"# expect-error: TimeoutError: time limit exceeded: .* > 500ms\n")
    if "\nwhile True:" in stmt:  # the statement brings its own loop
        return head + SETUPS[setup] + "\n" + stmt + "\n"
    return head + f"{SETUPS[setup]}\nhx = 'f' * {N // 4}\nwhile True:\n    {stmt}\n"


def write_cases(folder: Path, only: str | None) -> int:
    cases = [(f"{kind}.{name}", setup, stmt) for kind, table in METHODS.items()
             for name, (setup, stmt) in table.items()]
    cases += [(key, setup, stmt) for key, (setup, stmt) in FUNCTIONS.items()]
    count = 0
    for key, setup, stmt in cases:
        if only and only not in key:
            continue
        words = {"+": "add", "*": "mul", "//": "floordiv", "%": "mod", "<<": "lshift", "==": "eq", "<": "lt",
                 "[]": "getitem"}
        file = "_".join(words.get(w, w) for w in key.split(" "))
        file = re.sub(r"[^A-Za-z0-9_.]+", "_", file) + ".py"
        if (folder / file).exists():
            raise SystemExit(f"two bombs write {file}")
        (folder / file).write_text(bomb_program(key, setup, stmt), encoding="utf-8")
        count += 1
    return count


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--obrix", required=True)
    ap.add_argument("--runtime", metavar="WORKER")
    ap.add_argument("-j", "--jobs", type=int, default=2)
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("--only", help="run only the bombs whose key contains this text")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    missing = missing_bombs(args.obrix)
    if missing:
        print("native operations without a bomb (add one to scripts/native_bombs.py, or list it as constant):")
        for m in missing:
            print(f"  {m}")
        return 1
    with tempfile.TemporaryDirectory(prefix="native-bombs-") as folder:
        n = write_cases(Path(folder), args.only)
        print(f"{n} native bombs")
        cmd = [sys.executable, str(ROOT / "scripts/safety.py"), "--obrix", args.obrix, "--jobs", str(args.jobs)]
        if args.runtime:
            cmd += ["--runtime", args.runtime]
        if args.sanitized:
            cmd.append("--sanitized")
        if args.verbose:
            cmd.append("-v")
        return subprocess.run([*cmd, folder]).returncode


if __name__ == "__main__":
    sys.exit(main())
