#!/usr/bin/env python3
"""Seeded differential testing of Obrix against CPython.

Each seed gives one program, written from a grammar of str, bytes, list,
tuple, dict, set, int and range operations (methods, slicing, repetition,
join and split, formatting, big and small ints, ASCII and non-ASCII text).
Operand sizes are drawn around the interpreter's own thresholds: chunk and
search-window sizes, the time-check intervals, the small-int and 64-bit
edges, ASCII against non-ASCII text, and the empty value. The program runs
under obrix-run and under CPython; the first line where their outputs
differ is reported together with the statement that printed it and the
whole program.

    differential.py --obrix build/release/obrix/obrix-run --seeds 0-99
    differential.py --obrix ... --seeds 1234 --show     # print the program
    differential.py --obrix ... --seeds 0-4999 --jobs 8 --keep /tmp/diffs

A seed always gives the same program: a failure is reproduced by its seed
alone. Programs stay clear of the documented deliberate differences (see
the README's list); every statement catches its own exception and prints
only the exception's type, so one failure does not hide the rest.

Standard library only.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

# Sizes around the interpreter's thresholds: small-object and inline sizes,
# the 4 Ki tick intervals, the 64 KiB search windows, the 256 KiB copy chunk
# of repetition and the doubling steps past it.
STR_SIZES = [0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 255, 256, 1023, 1024,
             4095, 4096, 4097, 8191, 8192, 65535, 65536, 65537, 131071, 131072, 262143, 262144, 262145,
             524287, 524288, 524289, 600001, 655362, 786431, 1048577]
SMALL_SIZES = [0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 64, 100, 255, 256, 257, 1000, 4095, 4096, 4097]
COUNTS = [0, 1, 2, 3, 7, 8, 100, 4096, 65537, 218454, 300000]

INT_EDGES = [0, 1, -1, 2, -2, 3, 5, 7, 10, 100, 255, 256, 257, -5, -6, 1000, 4096, 65536,
             2**31 - 1, 2**31, -2**31, 2**32, 2**32 + 1, 10**9, 10**12, 2**53 - 1, 2**53, 2**53 + 1,
             2**62, 2**62 + 1, 2**63 - 2, 2**63 - 1, 2**63, 2**63 + 1, -2**63, -2**63 + 1, -2**63 - 1,
             2**64 - 1, 2**64, 2**64 + 1, -2**64, 10**18, 10**19, 10**20, 3**40, 2**100, -2**100,
             2**127 - 1, 2**128, -(2**128) + 1, 10**38, 7**50, 2**200 + 12345]
I64_EDGES = [x for x in INT_EDGES if -2**63 <= x < 2**63]
FLOATS = ["0.0", "-0.0", "0.1", "0.5", "1.5", "2.5", "1e16", "1e22", "1e-7", "123.456", "-3.75",
          "9007199254740993.0", "1e300", "2.0**0.5", "1/3", "float('inf')", "-float('inf')", "1e-320"]

# Units repeated into operands: ASCII, two-, three- and four-byte
# characters, mixed, and units whose length is not a power of two.
ASCII_UNITS = ["a", "ab", "abc", "xyz ", "hello", "a b c", "  ", "\t", "a\tb", "line\n", "x\r\ny",
               "1234567", "AbC", "_-.", "0"]
WIDE_UNITS = ["é", "ü ", "日本", "€x", "a😀b", "ß", "İi", "Σσς", "ﬁ", "ǅ", "\u00a0", "\u2028", "Ωé€😀"]
BYTE_UNITS = ["a", "ab", "abc", "xyz", "\\x00", "\\xff", "\\xc3\\xa9", "a\\tb", "  ", "line\\n",
              "\\xe6\\x97\\xa5", "\\x80abc", "hello world"]
SEPS = ["", " ", ",", "ab", "abc", "é", "  ", "\n", "xyz ", "日本", "a b"]
ENCODINGS = ["utf-8", "ascii", "utf-16", "utf-16-le", "utf-32", "UTF8", "utf_32_be"]
ERRORS = ["strict", "ignore", "replace", "backslashreplace"]
ENC_ERRORS = ["strict", "ignore", "replace", "backslashreplace", "xmlcharrefreplace"]

PRELUDE = '''\
import collections
import itertools
import json


def dig(v, depth=0):
    t = type(v).__name__
    if isinstance(v, (str, bytes)):
        n = len(v)
        if n <= 120:
            return t + ":" + repr(v)
        total = sum(map(ord, v)) if isinstance(v, str) else sum(v)
        return f"{t}:len={n} head={v[:24]!r} tail={v[-24:]!r} sample={v[::n // 53 + 1]!r} sum={total}"
    if isinstance(v, (list, tuple)):
        n = len(v)
        if depth > 1:
            return f"{t}:len={n}"
        if n <= 40:
            return t + ":[" + ", ".join([dig(x, depth + 1) for x in v]) + "]"
        ends = [dig(x, depth + 1) for x in v[:6]] + [dig(x, depth + 1) for x in v[-6:]]
        mid = [dig(x, depth + 1) for x in v[::n // 17 + 1]]
        return f"{t}:len={n} ends=[{', '.join(ends)}] mid=[{', '.join(mid)}]"
    if isinstance(v, dict):
        items = list(v.items())
        n = len(items)
        if n > 40:
            items = items[:12] + items[-12:]
        return f"dict:len={n} {{" + ", ".join([dig(k, 2) + ": " + dig(x, 2) for k, x in items]) + "}"
    if isinstance(v, (set, frozenset)):
        return f"{t}:len={len(v)} {sorted([dig(x, 2) for x in v])[:40]!r}"
    if isinstance(v, range):
        # Ranges serve no attributes here, and the stop an empty or sliced
        # range shows may differ while its items agree: compare the items.
        if not v:
            return "range:empty"
        step = v[1] - v[0] if len(v) > 1 else None
        return f"range:len={len(v)} first={v[0]} last={v[-1]} step={step}"
    if isinstance(v, int) and not isinstance(v, bool) and (v > 10**200 or v < -10**200):
        return f"int:big low={v % 1000000007}"
    return t + ":" + repr(v)


def show(tag, v):
    print(tag, dig(v))


def plain_lines(t):
    for c in "\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029":
        t = t.replace(c, " ")
    return t


def even_width(t, w):
    return w - (w - len(t)) % 2


def fail(tag, e):
    print(tag, "raised", repr(e).partition("(")[0])

'''


def py_str(text: str) -> str:
    """A str literal in plain ASCII source with escapes for the rest."""
    out = []
    for ch in text:
        cp = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == "'":
            out.append("\\'")
        elif 32 <= cp < 127:
            out.append(ch)
        elif cp < 256:
            out.append("\\x%02x" % cp)
        elif cp < 65536:
            out.append("\\u%04x" % cp)
        else:
            out.append("\\U%08x" % cp)
    return "'" + "".join(out) + "'"


@dataclasses.dataclass
class Program:
    seed: int
    source: str
    statements: dict[int, str]  # tag -> the statement's source


class Writer:
    """Writes one program: named operands first, then guarded statements."""

    def __init__(self, seed: int):
        self.r = random.Random(seed)
        self.seed = seed
        self.setup: list[str] = []
        self.body: list[str] = []
        self.statements: dict[int, str] = {}
        self.tag = 0
        self.names = {"s": [], "b": [], "l": [], "i": [], "d": [], "t": []}
        self.sizes: dict[str, int] = {}  # name -> bytes or items, roughly
        self.last_size = 0

    # ---- operands ---------------------------------------------------------------

    def pick(self, seq):
        return self.r.choice(seq)

    def size(self, big_ok: bool = True) -> int:
        sizes = STR_SIZES if big_ok and self.r.random() < 0.35 else SMALL_SIZES
        return self.pick(sizes)

    def str_expr(self) -> str:
        """An expression for a str operand of a threshold size."""
        unit = self.pick(ASCII_UNITS if self.r.random() < 0.5 else WIDE_UNITS)
        n = self.size()
        reps = max(0, n // max(1, len(unit.encode())))
        self.last_size = n + 8
        form = self.r.randrange(4)
        if form == 0 or reps <= 1:
            return f"{py_str(unit)} * {reps}"
        if form == 1:
            other = self.pick(ASCII_UNITS + WIDE_UNITS)
            k = self.r.randrange(1, 4)
            return f"{py_str(unit)} * {reps} + {py_str(other * k)}"
        if form == 2:
            # Built by join over a range: no repetition involved.
            m = min(reps, 70000)
            return f"''.join([{py_str(unit)}[i % {len(unit)}] for i in range({m * len(unit)})])"
        a = self.r.randrange(0, reps + 1)
        return f"{py_str(unit)} * {a} + {py_str(self.pick(SEPS))} + {py_str(unit)} * {reps - a}"

    def bytes_expr(self) -> str:
        unit = self.pick(BYTE_UNITS)
        ulen = len(bytes(unit, "ascii").decode("unicode_escape").encode("latin-1"))
        n = self.size()
        reps = max(0, n // ulen)
        self.last_size = n + 12
        if self.r.random() < 0.3 and reps > 1:
            a = self.r.randrange(reps + 1)
            return f"b'{unit}' * {a} + b'{self.pick(BYTE_UNITS)}' + b'{unit}' * {reps - a}"
        return f"b'{unit}' * {reps}"

    def int_expr(self) -> str:
        self.last_size = 1
        v = self.pick(INT_EDGES)
        if self.r.random() < 0.3:
            v += self.r.randrange(-3, 4)
        return repr(v)

    def i64(self) -> int:
        v = self.pick(I64_EDGES)
        if self.r.random() < 0.3:
            v = max(-2**63, min(2**63 - 1, v + self.r.randrange(-3, 4)))
        return v

    def list_expr(self) -> str:
        kind = self.r.randrange(5)
        n = self.pick(SMALL_SIZES)
        self.last_size = max(n, 9)
        if kind == 0:
            return f"list(range({n}))"
        if kind == 1:
            return f"[(i * 7919) % {max(1, n // 2 + 1)} - {n // 4} for i in range({n})]"
        if kind == 2:
            return f"[{py_str(self.pick(ASCII_UNITS + WIDE_UNITS))} * (i % 5) for i in range({min(n, 300)})]"
        if kind == 3:
            vals = [self.pick(INT_EDGES) for _ in range(self.r.randrange(0, 9))]
            return repr(vals)
        return f"[str(i) for i in range({min(n, 500)})]"

    def new_name(self, kind: str, expr: str) -> str:
        name = f"{kind}{len(self.names[kind])}"
        self.names[kind].append(name)
        self.sizes[name] = self.last_size
        self.setup.append(f"{name} = {expr}")
        if kind in "sbl":
            self.stmt(name)  # the operand itself: its construction is under test too
        return name

    def name(self, kind: str) -> str:
        if not self.names[kind] or self.r.random() < 0.25:
            maker = {"s": self.str_expr, "b": self.bytes_expr, "l": self.list_expr, "i": self.int_expr}[kind]
            return self.new_name(kind, maker())
        return self.pick(self.names[kind])

    def times(self, name: str, budget: int = 1 << 22) -> int:
        """A repetition count that keeps the result within `budget` units."""
        size = self.sizes.get(name, 1)
        return self.pick([c for c in COUNTS if c <= 3 or c * size <= budget])

    def index(self) -> str:
        return self.pick(["0", "1", "-1", "2", "-2", "3", "7", "-8", "63", "64", "4095", "4096", "65536",
                          "262144", "524288", "-524289", "2**62", "-2**63", "2**63 - 1", "10**30"])

    def bound(self, none: bool = True) -> str:
        # bytes searches take no None bounds (a TypeError on purpose).
        return self.pick((["None"] if none else []) + ["0", "1", "-1", "3", "-3", "5", "64", "-64", "4096", "65536", "262145",
                          "-262145", "600000", "2**63 - 1", "-2**63"])

    def slice_text(self) -> str:
        step = self.pick(["", "", ":1", ":2", ":-1", ":3", ":-2", ":7", ":4096", ":-65536", ":2**62"])
        a, b = self.bound(), self.bound()
        a = "" if a == "None" else a
        b = "" if b == "None" else b
        return f"{a}:{b}{step}"

    def width(self) -> str:
        return self.pick(["0", "-1", "1", "5", "17", "64", "65", "4097", "65537", "262145", "524289"])

    # ---- statements -----------------------------------------------------------------

    def stmt(self, expr: str, pre: str = "") -> None:
        """A guarded statement that shows the value of `expr`."""
        self.tag += 1
        lines = ["try:"]
        if pre:
            lines += ["    " + p for p in pre.splitlines()]
        # The value is shown outside the handler: a failure of the showing
        # code itself ends the program instead of passing for the operation's.
        lines += [f"    v = {expr}", "except Exception as e:", f"    fail({self.tag}, e)", "else:",
                  f"    show({self.tag}, v)"]
        text = "\n".join(lines)
        self.statements[self.tag] = text
        self.body.append(text)

    def str_op(self) -> None:
        s = self.name("s")
        t = self.name("s") if self.r.random() < 0.5 else py_str(self.pick(SEPS))
        sep = py_str(self.pick(SEPS))
        ops = [
            lambda: f"{s} * {self.times(s)}",
            lambda: f"({s} * {self.pick([2, 3, 5, 7])}).count({s}) if {s} else 0",
            lambda: f"{s} + {t}",
            lambda: f"{s}[{self.slice_text()}]",
            lambda: f"{s}[{self.index()}]",
            lambda: f"{t} in {s}",
            lambda: f"{s}.count({t})",
            lambda: f"{s}.count({t} or 'x', {self.bound()}, {self.bound()})",
            lambda: f"{s}.find({t} or 'x', {self.bound()})",
            lambda: f"{s}.rfind({t})",
            lambda: f"{s}.rfind({t} or 'x', {self.bound()}, {self.bound()})",
            lambda: f"{s}.index({t})",
            lambda: f"{s}.rindex({t})",
            lambda: f"{s}.split({sep if sep != repr('') else 'None'})",
            lambda: f"{s}.split()",
            lambda: f"{s}.rsplit(None, {self.pick([0, 1, 2, 5, -1])})",
            lambda: f"{s}.split({t}, {self.pick([0, 1, 3, -1])}) if {t} else 0",
            # rsplit by a separator with no maxsplit cuts from the left, as
            # split does (a listed difference): only counts from the right.
            lambda: f"{s}.rsplit({t}, {self.pick([0, 1, 3, 2])}) if {t} else 0",
            # Lines end only at \n, \r and \r\n here (a listed difference):
            # the other line breaks become spaces first.
            lambda: f"plain_lines({s}).splitlines()",
            lambda: f"plain_lines({s}).splitlines(True)",
            lambda: f"{sep}.join([{s}, {t}, {s}])",
            lambda: f"{sep}.join({s}.split())",
            lambda: f"{sep}.join(list({s})[:5000])",
            lambda: f"{s}.replace({t}, {sep})",
            lambda: f"{s}.replace({t}, {sep}, {self.pick([0, 1, 2, 100, -1])})",
            lambda: f"{s}.replace('', {sep}, {self.pick([0, 1, 3])})",
            lambda: f"{s}.strip()",
            lambda: f"{s}.lstrip({t})",
            lambda: f"{s}.rstrip({sep})",
            lambda: f"{s}.partition({t})",
            lambda: f"{s}.rpartition({t})",
            lambda: f"{s}.startswith({t})",
            lambda: f"{s}.endswith(({t}, {sep}))",
            lambda: f"{s}.upper()",
            lambda: f"{s}.lower()",
            lambda: f"{s}.swapcase()",
            # An odd surplus puts the extra fill after the text here (a
            # listed difference): widths leave an even surplus.
            lambda: f"{s}.center(even_width({s}, {self.width()}))",
            lambda: f"{s}.center(even_width({s}, {self.width()}), {py_str(self.pick(['*', 'é', '日', '😀']))})",
            lambda: f"{s}.ljust({self.width()}, {py_str(self.pick(['-', 'ü', '😀']))})",
            lambda: f"{s}.rjust({self.width()})",
            lambda: f"{s}.zfill({self.width()})",
            lambda: f"('-' + {s}).zfill({self.width()})",
            lambda: f"{s}.expandtabs({self.pick([0, 1, 3, 8, 9])})",
            lambda: f"{s}.expandtabs()",
            # Titlecase letters count as uncased on purpose: left out here.
            lambda: f"[x.isalpha(), x.isdigit(), x.isspace(), x.isascii(), x.isalnum(), x.islower(), "
                    f"x.isupper(), x.isdecimal(), x.isnumeric(), x.isidentifier()]",
            lambda: f"{s}.encode({py_str(self.pick(ENCODINGS))}, {py_str(self.pick(ENC_ERRORS))})",
            lambda: f"{s}.encode().decode('utf-8')",
            lambda: f"{s}.encode('utf-16').decode('utf-16')",
            lambda: f"len({s})",
            lambda: f"[{s} < {t}, {s} == {t}, {s} >= {t}]",
            lambda: f"repr({s})",
            lambda: f"str({s}) == {s}",
            lambda: f"list(reversed({s}))[:50]",
            lambda: f"sorted(set({s}))",
            lambda: f"[ord(c) for c in {s}[:300]]",
            lambda: f"{s}[::-1] == ''.join(list(reversed({s})))",
            lambda: f"f'{{{s}:{self.pick(['', '>20', '<9', '^31', '*^11', '.3', '10.2'])}}}'",
            lambda: f"f'{{{s}:>{{{self.width()}}}}}'",
            lambda: f"{s}.removeprefix({t})",
            lambda: f"{s}.removesuffix({t})",
            lambda: f"[min({s}), max({s})] if {s} else 0",
            lambda: f"{s}.index({t} or 'x', {self.bound()}, {self.bound()})",
            lambda: f"{s} * {self.pick([-1, 0, -2**63])}",
            lambda: f"[chr(ord(c) + 1) for c in {s}[-50:]]",
            lambda: f"{s}.split({t})[{self.index()}] if {t} else 0",
            lambda: f"plain_lines({s} + {py_str(self.pick(['a\x0bb', 'x\r\ny', '\x1c', '\u2029z', '\x85']))}).splitlines()",
            lambda: f"{s}.isascii() and [{s}.title(), {s}.capitalize(), {s}.casefold(), {s}.istitle()]",
            lambda: f"sorted([{s}, {t}, {s}[::-1], {t}.upper()])",
            lambda: f"{s}.strip({py_str(self.pick(['a', ' \t', 'é', '日本', 'xyz ']))})",
            lambda: f"{s}.encode('ascii', {py_str(self.pick(ENC_ERRORS))})",
            lambda: f"str({s}.encode('utf-32'), 'utf-32') == {s}",
            lambda: f"json.loads(json.dumps({s}, ensure_ascii={self.pick(['True', 'False'])})) == {s}",
            lambda: f"collections.Counter({s}[:20000]).most_common(4)",
        ]
        op = self.pick(ops)()
        if op.startswith("[x.isalpha()"):
            self.stmt(op, pre=f"x = {s}.replace('\\u01c5', 'x')")
        else:
            self.stmt(op)

    def bytes_op(self) -> None:
        b = self.name("b")
        c = self.name("b") if self.r.random() < 0.5 else f"b'{self.pick(BYTE_UNITS)}'"
        sep = f"b'{self.pick(['', ' ', ',', 'ab', 'xyz', '\\\\x00', '\\\\xff'])}'"
        ops = [
            lambda: f"{b} * {self.times(b)}",
            lambda: f"{b} + {c}",
            lambda: f"{b}[{self.slice_text()}]",
            lambda: f"{b}[{self.index()}]",
            lambda: f"{c} in {b}",
            lambda: f"{self.pick([0, 97, 255, 256, -1])} in {b}",
            lambda: f"{b}.count({c})",
            lambda: f"{b}.find({c} or b'x', {self.bound(none=False)}, {self.bound(none=False)})",
            lambda: f"{b}.rfind({c})",
            lambda: f"{b}.split()",
            lambda: f"{b}.split({c}) if {c} else 0",
            lambda: f"{b}.rsplit({c}, {self.pick([0, 1, 2, 3])}) if {c} else 0",
            lambda: f"{sep}.join([{b}, {c}, {b}])",
            lambda: f"{b}.replace({c}, {sep})",
            lambda: f"{b}.replace({c}, {sep}, {self.pick([0, 1, 7, -1])})",
            lambda: f"{b}.strip()",
            lambda: f"{b}.rstrip({c})",
            lambda: f"{b}.partition({c})",
            lambda: f"{b}.upper()",
            lambda: f"{b}.lower()",
            lambda: f"{b}.center(even_width({b}, {self.width()}))",
            lambda: f"{b}.ljust({self.width()}, b'.')",
            lambda: f"{b}.rjust({self.width()})",
            lambda: f"{b}.zfill({self.width()})",
            lambda: f"{b}.hex()",
            lambda: f"bytes.fromhex({b}.hex()) == {b}",
            lambda: f"{b}.hex(':', {self.pick([1, 2, 3, -2])})",
            lambda: f"{b}.decode({py_str(self.pick(ENCODINGS[:3]))}, {py_str(self.pick(ERRORS))})",
            lambda: f"{b}.decode('utf-8', 'replace').encode()",
            lambda: f"[{b}.isalpha(), {b}.isdigit(), {b}.isspace(), {b}.isalnum(), {b}.islower()]",
            lambda: f"{b}.startswith({c})",
            # bytes() takes no iterable of ints (a listed difference).
            lambda: f"bytes({b}[:1000])",
            lambda: f"len({b})",
            lambda: f"[{b} < {c}, {b} == {c}]",
            lambda: f"repr({b})",
            lambda: f"sum({b})",
            lambda: f"{b}.removeprefix({c})",
            lambda: f"{b}.index({c} or b'x')",
            lambda: f"{b}.rindex({c} or b'x', {self.bound(none=False)})",
            lambda: f"{b}.split(None, {self.pick([0, 1, 2, -1])})",
            lambda: f"{b}.endswith(({c}, b'x'))",
            lambda: f"[{b}.title(), {b}.swapcase(), {b}.capitalize(), {b}.isupper()]",
            lambda: f"bytes({self.pick([0, 1, 7, 4097, 65537])}) + {b}[:3]",
            lambda: f"{b} * {self.pick([-1, 0, -2**63])}",
            lambda: f"bytes.fromhex(' '.join([{b}.hex()[i:i + 2] for i in range(0, min(len({b}), 400) * 2, 2)]))",
        ]
        self.stmt(self.pick(ops)())

    def int_op(self) -> None:
        a = self.name("i")
        b = self.int_expr() if self.r.random() < 0.7 else self.pick(["-1", "1", "2", "-2", "0", "3", "-3"])
        small = self.pick(["0", "1", "2", "3", "5", "13", "31", "32", "63", "64", "65", "127", "200"])
        spec = self.pick(["", ",", "_", "x", "#x", "X", "o", "#o", "b", "_b", "+", " ", ">30", "<25", "^41",
                          "030", "+031,", "=+20", "*>40,", "d", "n", "e", ".3e", ".2f", "g", "%", "c"])
        ops = [
            lambda: f"{a} + {b}",
            lambda: f"{a} - {b}",
            lambda: f"{a} * {b}",
            lambda: f"{a} // {b}",
            lambda: f"{a} % {b}",
            lambda: f"divmod({a}, {b})",
            lambda: f"{a} / {b}",
            lambda: f"{a} ** {small}",
            lambda: f"pow({a}, {small}, {b})",
            lambda: f"{a} << {small}",
            lambda: f"{a} >> {small}",
            lambda: f"{a} >> {self.pick(['1000', '10**6', '2**62'])}",
            lambda: f"[{a} & {b}, {a} | {b}, {a} ^ {b}, ~{a}]",
            lambda: f"[-{a}, abs({a}), +{a}]",
            lambda: f"[{a} < {b}, {a} <= {b}, {a} == {b}, {a} > {b}]",
            lambda: f"[{a} == float({a}), {a} < float({b}), {a} == {b} + 0.0]",
            lambda: f"float({a})",
            lambda: f"int(float({a}))",
            lambda: f"[hex({a}), oct({a}), bin({a})]",
            lambda: f"str({a})",
            lambda: f"int(str({a})) == {a}",
            lambda: f"int(hex({a}), 16) == {a}",
            lambda: f"int({py_str(self.pick(['0', '-0', ' 12 ', '1_000', '0x1f', '9' * 19, '-' + '9' * 20, '+7']))}, {self.pick([0, 10, 16])})",
            lambda: f"f'{{{a}:{spec}}}'",
            lambda: f"round({a}, {self.pick(['-1', '-2', '-5', '-19', '0', '2'])})",
            lambda: f"[{a} in range({self.i64()}, {self.i64()}), hash({a}) == hash({a})]",
            lambda: f"sorted([{a}, {b}, {self.int_expr()}, {self.int_expr()}])",
            lambda: f"max({a}, {b}) - min({a}, {b})",
            lambda: f"sum([{a}, {b}, {self.int_expr()}])",
            lambda: f"[True + {a}, {a} * True, {a} - False]",
            lambda: f"[-{a} // {b}, -{a} % {b}, {a} % -{b}]",
            lambda: f"[{a} // -1, {a} * -1, -{a}, {a} - 1, {a} + 1]",
            lambda: f"[{a} >> 63, {a} >> 64, {a} << 63, {a} << 64, -1 << {small}]",
            lambda: f"str({a} ** {self.pick([3, 5, 17, 40])})",
            lambda: f"int(str({a}) * {self.pick([2, 3, 7])})",
            lambda: f"int({py_str(self.pick(['0b101', 'z', '-0x1f', '0o777', '7' * 30]))}, {self.pick([0, 36])})",
            lambda: f"[{a} == {b}, hash({a}) == hash({a} + 0), {a} in {{{b}: 1, 0: 2}}]",
            lambda: f"f'{{{a}:{self.pick(['x', ',', '_b', '#o'])}}}'.count('1')",
            lambda: f"sum([{a}, {b}, {a}, {self.int_expr()}])",
            lambda: f"list(enumerate('ab', {a}))",
        ]
        self.stmt(self.pick(ops)())

    def range_op(self) -> None:
        a, b = self.i64(), self.i64()
        c = self.i64() or 1
        if self.r.random() < 0.5:
            c = self.pick([1, 2, 3, -1, -2, 7, 2**61, 2**62, -2**62, 2**63 - 1, -2**63])
        rng = f"range({a}, {b}, {c})"
        ops = [
            lambda: f"len({rng})",
            lambda: f"{rng}[{self.index()}]",
            lambda: f"bool({rng})",
            # Ranges have no methods here (a listed difference): no count or index.
            lambda: f"{self.int_expr()} in {rng}",
            lambda: f"{rng} == range({a}, {b}, {c})",
            lambda: f"[x for x in {rng}][:20] if len({rng}) < 10**6 else 0",
            lambda: f"list({rng})[-20:] if len({rng}) < 10**6 else 0",
            lambda: f"sum({rng}) if len({rng}) < 10**6 else 0",
            lambda: f"list(reversed({rng}))[:20] if len({rng}) < 10**6 else 0",
            lambda: f"sorted({rng})[:10] if len({rng}) < 10**6 else 0",
        ]
        choice = self.r.random()
        if choice < 0.35:
            sl = self.range_slice(a, b, c)
            if sl is not None:
                self.stmt(f"{rng}[{sl}]")
                return
        if choice < 0.45:
            # Counting loops over edges: the step past the last item.
            self.stmt("n", pre=f"n = 0\nfor x in {rng}:\n    n += 1\n    if n > 50:\n        break")
            return
        self.stmt(self.pick(ops)())

    def range_slice(self, a: int, b: int, c: int) -> str | None:
        """A slice of range(a, b, c), or None where Obrix refuses it on purpose
        (its bounds leave 64 bits) or slicing is not allowed."""
        def bound():
            return self.pick([None, 0, 1, -1, 2, -3, 5, 2**62, -2**62, 2**63 - 1, -2**63])
        s, e = bound(), bound()
        j = self.pick([None, 1, 2, -1, -2, 3, 2**61, 2**62, -2**62, 2**63 - 1, -2**63])
        n = max(0, (b - a + c - 1) // c) if c > 0 else max(0, (a - b - c - 1) // -c)
        k = 1 if j is None else j
        # The slice's bounds against the length, as slice.indices computes them.
        st, sp, _ = slice(s, e, j).indices(n)
        count = -((sp - st) // -k) if k > 0 else -((st - sp) // k)
        new_step, new_start = k * c, a + st * c
        new_stop = new_start + count * new_step
        if not all(-2**63 <= v < 2**63 for v in (new_step, new_start, new_stop)):
            return None
        fmt = lambda v: "" if v is None else str(v)  # noqa: E731
        return f"{fmt(s)}:{fmt(e)}" + ("" if j is None else f":{j}")

    def list_op(self) -> None:
        l = self.name("l")
        n = self.times(l, 1 << 20)
        ops = [
            lambda: f"{l} * {n}",
            lambda: f"({l} * {self.times(l, 1 << 20)})[{self.slice_text()}]",
            lambda: f"{l} + {l}[::-1]",
            lambda: f"{l}[{self.slice_text()}]",
            lambda: f"{l}[{self.index()}]",
            lambda: f"tuple({l})[{self.slice_text()}]",
            lambda: f"tuple({l}) * {n}",
            lambda: f"{self.int_expr()} in {l}",
            lambda: f"{self.int_expr()} in tuple({l})",
            lambda: f"{l}.count({l}[0] if {l} else 0)",
            lambda: f"{l}.index({l}[-1]) if {l} else -1",
            lambda: f"sorted({l}, reverse=True)",
            lambda: f"sorted({l}, key=lambda x: (str(x)[::-1], len(str(x))))",
            lambda: f"[min({l}), max({l})] if {l} else 0",
            lambda: f"[{l} < {l}[:-1], {l} == list(tuple({l})), tuple({l}) > ()]",
            lambda: f"list(enumerate({l}[:30], {self.pick([0, 1, -5, 2**63 - 1])}))",
            lambda: f"list(zip({l}, {l}[1:], range(7)))",
            lambda: f"dict(zip({l}, range(len({l}))))",
            lambda: f"set({l}) | set({l}[::2])",
            lambda: f"[set({l}) & set({l}[1::3]), set({l}) - set({l}[::2]), set({l}) ^ set({l}[:5])]",
            lambda: f"frozenset({l}) == frozenset(reversed({l}))",
        ]
        mutations = [
            # Lists have no slice assignment (a listed difference).
            f"x = list({l})[{self.slice_text()}] + {l}[:3]",
            f"x = list({l})\nx.insert({self.index()}, 'new')",
            f"x = list({l})\nx.extend({l}[::-1])\nx.reverse()",
            f"x = list({l})\nx.pop({self.index()}) if x else 0",
            f"x = list({l})\nx += {l}\nx.remove(x[0]) if x else 0",
            f"x = list({l})\nx = x[::{self.pick([2, -1, 3])}] + x[::{self.pick([2, -1, 3])}]",
            f"x = sorted({l}, key=repr)\nx.sort(key=repr, reverse=True)",
        ]
        if self.r.random() < 0.3:
            self.stmt("x", pre=self.pick(mutations))
        else:
            self.stmt(self.pick(ops)())

    def dict_op(self) -> None:
        keys = self.pick([f"range({self.pick(SMALL_SIZES)})", f"{self.name('s')}.split()",
                          f"[str(i) * (i % 3) for i in range({self.pick(SMALL_SIZES)})]",
                          f"{self.name('l')}"])
        d = self.new_name("d", f"dict.fromkeys({keys}, 0)")
        k = self.pick(["0", "1", "'1'", "''", "'a'", "5", "-1", "2**64", "'é'"])
        ops = [
            lambda: d,
            lambda: f"[{k} in {d}, {d}.get({k}), len({d})]",
            lambda: f"list({d}.items())[-5:]",
            lambda: f"sorted({d}.keys(), key=repr)[:20]",
            lambda: f"{{v: k for k, v in list({d}.items())[:50]}}",
        ]
        mutations = [
            f"x = dict({d})\nx[{k}] = 9\nx.pop({k}, None)\nx.setdefault({k}, 3)",
            f"x = dict({d})\nx.update({{{k}: 1, 'z': 2}})\nx.popitem() if x else 0",
            f"x = dict({d})\nfor key in list(x)[::2]:\n    x.pop(key)",
        ]
        if self.r.random() < 0.4:
            self.stmt("x", pre=self.pick(mutations))
        else:
            self.stmt(self.pick(ops)())

    def float_op(self) -> None:
        x = self.pick(FLOATS)
        y = self.pick(FLOATS)
        spec = self.pick(["", ".1f", ".3f", ",.2f", "e", ".0e", "g", ".12g", "%", ">20.3f", "+.2f", "_.1f",
                          ".17g", "010.4f", "^15", ".0f"])
        ops = [
            lambda: f"{x} + {y}",
            lambda: f"{x} * {y}",
            lambda: f"{x} / {y}",
            lambda: f"{x} // {y}",
            lambda: f"{x} % {y}",
            lambda: f"repr({x})",
            lambda: f"f'{{{x}:{spec}}}'",
            lambda: f"round({x}, {self.pick([0, 1, 2, -1, 5])})",
            lambda: f"round({x})",
            lambda: f"int({x})",
            lambda: f"[{x} < {y}, {x} == {y}, {x} > {self.int_expr()}]",
            lambda: f"float(repr({x})) == {x}",
            lambda: f"divmod({x}, {y})",
        ]
        self.stmt(self.pick(ops)())

    def json_op(self) -> None:
        s = self.name("s")
        ops = [
            lambda: f"json.dumps([{s}[:3000], {self.int_expr()}])",
            lambda: f"json.dumps({s}[:3000], ensure_ascii=False)",
            lambda: f"json.loads(json.dumps({s}[:5000])) == {s}[:5000]",
        ]
        self.stmt(self.pick(ops)())

    def iter_op(self) -> None:
        l = self.name("l")
        s = self.name("s")
        a = self.i64()
        step = self.pick([1, -1, 2, 3, 2**62, -2**63, 7])
        n = self.pick([0, 1, 2, 5, 17])
        sl = self.pick(["None", "0", "1", "3", "17", "4097"])
        ops = [
            lambda: f"list(itertools.islice(itertools.count({a}, {step}), {n}))",
            lambda: f"list(itertools.islice({l}, {sl}, {self.pick(['None', '2', '50', '4097'])}, "
                    f"{self.pick(['None', '1', '3', '1000'])}))",
            lambda: f"list(itertools.pairwise({l}[:50]))",
            lambda: f"list(itertools.compress({s}[:300], {l}))",
            lambda: f"list(itertools.islice(itertools.cycle({l}[:7]), {n * 3}))",
            lambda: f"list(itertools.chain({l}, {s}[:40], range({n})))",
            lambda: f"list(itertools.repeat({s}[:5], {n}))",
            lambda: f"[{self.int_expr()} in iter({l}), {py_str(self.pick(['a', 'é', '']))} in iter({s}[:500])]",
            lambda: f"collections.deque({l}, {self.pick(['None', '0', '1', '3', '100'])})",
            lambda: f"collections.deque({l}[:50]) * {self.times(l, 1 << 18)}",
            lambda: f"list(collections.deque({l}[:300]) * {self.pick([0, 1, 3, 7])})",
        ]
        mutations = [
            f"x = collections.deque({l})\nx.rotate({self.pick([1, -1, 3, 1000, -4097])})",
            f"x = collections.deque({l}, {self.pick([1, 3, 10])})\nx.extend({l})\nx.appendleft(0)",
            f"x = collections.deque({l})\nx.extendleft({l}[:5])\nx.pop() if x else 0",
        ]
        if self.r.random() < 0.1:
            # An assert's containment test searches iterators too.
            self.stmt("True", pre=f"assert {self.int_expr()} {self.pick(['in', 'not in'])} iter({l})")
        elif self.r.random() < 0.25:
            self.stmt("x", pre=self.pick(mutations))
        else:
            self.stmt(self.pick(ops)())

    def table_op(self) -> None:
        """Dicts and sets grown and shrunk across their table sizes."""
        n = self.pick([5, 8, 9, 16, 17, 100, 1000, 4097, 20000])
        k = self.pick([2, 3, 7])
        key = self.pick(["i", "str(i)", "i * 2**61", "(i, str(i % 7))", "i / 4", "-i"])
        programs = [
            f"x = {{}}\nfor i in range({n}):\n    x[{key}] = i\n"
            f"for i in range(0, {n}, {k}):\n    x.pop({key})\n"
            f"for i in range({n // 2}):\n    x[{key}] = -i\nx = [len(x), sum(x.values()), list(x.items())[:20]]",
            f"x = set()\nfor i in range({n}):\n    x.add({key})\n"
            f"for i in range(0, {n}, {k}):\n    x.discard({key})\nx = [len(x), sorted([repr(e) for e in x])[:30]]",
            f"x = {{1: 'a', 1.0: 'b', True: 'c', 2**64: 'd', float(2**64): 'e', -0.0: 'f', 0: 'g'}}",
            f"a = set(range({n}))\nb = set(range({n // k}, {n} + {n // k}))\n"
            f"x = [len(a ^ b), len(a & b), len(a - b), sorted(a ^ b)[:10], a <= a | b, (a | b) > a]",
            f"x = dict.fromkeys([{key} for i in range({n})])\nx = [len(x), list(x)[-5:]]",
            f"x = sorted([(i * 7919) % 10007 for i in range({n})], key=lambda v: v % {k * 5}, reverse=True)",
            f"x = [(i * 7919) % 101 for i in range({n})]\nx.sort()\nx = [x[:5], x[-5:], x.count(x[0])]",
            f"x = collections.Counter([(i * i) % {k * 11} for i in range({n})])\nx = sorted(x.items())",
        ]
        self.stmt("x", pre=self.pick(programs))

    def number_op(self) -> None:
        """Big integers of hundreds to thousands of digits, and floats at their edges."""
        big = self.pick(["7**500", "-(3**2000)", "10**1000 - 1", "2**4000 + 1", "-(2**521 - 1)", "11**1300",
                         "int('9' * 4300)", "(2**64 - 1)**20"])
        other = self.pick(["7**300", "3", "-2**64", "10**500 + 7", "2**127 - 1", "-1", "12345678901234567890"])
        f = self.pick(FLOATS)
        ops = [
            lambda: f"{big} * {other}",
            lambda: f"divmod({big}, {other})",
            lambda: f"[{big} // {other}, {big} % {other}, -{big} // {other}]",
            lambda: f"pow({big}, {self.pick([2, 3, 65537])}, {other})",
            lambda: f"str({big})[-30:]",
            lambda: f"len(str({big}))",
            lambda: f"int(str({big})) == {big}",
            lambda: f"[hex({big})[-20:], bin({big})[-20:], oct({big})[-20:]]",
            lambda: f"[{big} >> {self.pick([1, 64, 1000, 100000])}, {big} << {self.pick([1, 63, 640])}]",
            lambda: f"[{big} & {other}, {big} | {other}, {big} ^ {other}, ~{big}]",
            lambda: f"float({big})",
            lambda: f"[{big} == float({other}), {big} < float({f}), float({other}) > {big}]",
            lambda: f"f'{{{big}:,}}'[-40:]",
            lambda: f"int('9' * {self.pick([4299, 4300, 4301])})",
            lambda: f"round({f}, {self.pick([0, 1, 3, 10, 17, 300, -300])})",
            lambda: f"f'{{{f}:.{self.pick([0, 1, 5, 17, 30, 60])}f}}'",
            lambda: f"f'{{{f}:.{self.pick([0, 1, 5, 17])}e}}'",
            lambda: f"[{f} == {self.pick(I64_EDGES)}, {f} < {self.pick(INT_EDGES)}, int({f}) if {f} == {f} else 0]",
            lambda: f"[2**53 + {self.pick([0, 1, 2])} == float(2**53 + {self.pick([0, 1, 2])}), 1e16 + 1, 0.1 + 0.2]",
        ]
        self.stmt(self.pick(ops)())

    def program(self, statements: int) -> Program:
        makers = [(self.str_op, 30), (self.bytes_op, 14), (self.int_op, 18), (self.range_op, 12),
                  (self.list_op, 12), (self.dict_op, 5), (self.float_op, 6), (self.json_op, 2),
                  (self.iter_op, 8), (self.table_op, 5), (self.number_op, 6)]
        total = sum(w for _, w in makers)
        for _ in range(statements):
            x = self.r.randrange(total)
            for maker, w in makers:
                if x < w:
                    maker()
                    break
                x -= w
        source = PRELUDE + "\n".join(self.setup) + "\n\n" + "\n".join(self.body) + "\n"
        return Program(self.seed, source, self.statements)


def make_program(seed: int, statements: int) -> Program:
    return Writer(seed).program(statements)


# ---- running ------------------------------------------------------------------------------------


@dataclasses.dataclass
class Result:
    seed: int
    ok: bool
    report: str
    program: Program


def run(cmd: list[str], path: Path, timeout: float) -> tuple[int | None, str, str]:
    env = dict(os.environ)
    env.pop("PYTHONSTARTUP", None)
    env["PYTHONIOENCODING"] = "utf-8"
    try:
        p = subprocess.run([*cmd, str(path)], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                           cwd=path.parent, env=env)
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode("utf-8", "backslashreplace"), ""
    return (p.returncode, p.stdout.decode("utf-8", "backslashreplace"),
            p.stderr.decode("utf-8", "backslashreplace"))


def cut(text: str, limit: int = 400) -> str:
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} chars)"


def compare(prog: Program, ref: tuple, got: tuple) -> str:
    """Empty when the runs agree, else the first difference and its statement."""
    if ref[0] is None:
        return "cpython timed out: the program is too slow"
    exp, act = ref[1].splitlines(), got[1].splitlines()
    for i in range(max(len(exp), len(act))):
        e = exp[i] if i < len(exp) else "<no line>"
        a = act[i] if i < len(act) else "<no line>"
        if e != a:
            head = (e if e != "<no line>" else a).split(" ", 1)[0]
            stmt = prog.statements.get(int(head)) if head.isdigit() else None
            text = (f"output line {i + 1} differs:\n  cpython: {cut(e)}\n  obrix:   {cut(a)}\n")
            if stmt:
                text += "statement:\n" + "\n".join("  " + x for x in stmt.splitlines()) + "\n"
            if a == "<no line>":
                text += f"obrix stopped (status {got[0]}): {cut(got[2].strip()[-600:], 600)}\n"
            return text
    if ref[0] != got[0]:
        return f"exit status differs: cpython {ref[0]}, obrix {got[0]}\n{cut(got[2].strip()[-600:], 600)}\n"
    return ""


def check(seed: int, args: argparse.Namespace) -> Result:
    prog = make_program(seed, args.statements)
    with tempfile.TemporaryDirectory(prefix="differential-") as tmp:
        path = Path(tmp) / f"seed_{seed}.py"
        path.write_text(prog.source, encoding="utf-8")
        ref = run([args.python, "-I", "-X", "utf8"], path, args.timeout)
        got = run([args.obrix, "--max-duration", str(args.timeout), "--max-memory", str(2**31),
                   "--max-output", str(2**26)], path, args.timeout * 2)
    report = compare(prog, ref, got)
    return Result(seed, not report, report, prog)


def parse_seeds(text: str) -> list[int]:
    seeds: list[int] = []
    for part in text.split(","):
        a, dash, b = part.partition("-")
        seeds.extend(range(int(a), int(b) + 1) if dash else [int(a)])
    return seeds


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--obrix", help="the obrix-run executable")
    ap.add_argument("--python", default="python3.13", help="the reference CPython (default python3.13)")
    ap.add_argument("--seeds", default="0-19", help="seeds: 5, 0-99 or 1,4,9 (default 0-19)")
    ap.add_argument("--statements", type=int, default=40, help="statements per program (default 40)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds per run (default 120)")
    ap.add_argument("--keep", help="write every differing program into this folder")
    ap.add_argument("--show", action="store_true", help="print the programs of the seeds and stop")
    ap.add_argument("--all", action="store_true", help="report every differing seed, not only the first")
    args = ap.parse_args()
    seeds = parse_seeds(args.seeds)
    if args.show:
        for seed in seeds:
            print(f"# seed {seed}\n{make_program(seed, args.statements).source}")
        return 0
    if not args.obrix:
        ap.error("--obrix is required")
    # The programs run in their own folders.
    args.obrix = os.path.abspath(args.obrix)
    if os.sep in args.python:
        args.python = os.path.abspath(args.python)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for res in pool.map(lambda s: check(s, args), seeds):
            if res.ok:
                continue
            failed += 1
            print(f"seed {res.seed}: {res.report}", flush=True)
            if args.keep:
                Path(args.keep).mkdir(parents=True, exist_ok=True)
                (Path(args.keep) / f"seed_{res.seed}.py").write_text(res.program.source, encoding="utf-8")
            elif failed == 1:
                print(f"program of seed {res.seed}:\n{res.program.source}", flush=True)
            if not args.all:
                pool.shutdown(wait=False, cancel_futures=True)
                break
    print(f"{len(seeds)} seeds, {failed} differing" if args.all or not failed else
          f"stopped at the first differing seed (--all runs every seed)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
