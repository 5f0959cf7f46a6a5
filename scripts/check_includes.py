#!/usr/bin/env python3
"""Checks that no source file leans on a neighbour in its unity batch.

The presets compile each target in batches of eight files, so a file that
lacks an include compiles as long as an earlier file of its batch supplies
it; built one file at a time (as a plain `cmake` or another batching does)
it fails. Compiling every file alone costs as much as a build, so this
check first narrows the files down by reading them: a file is a suspect
when an earlier file of its batch brings in one of our headers (or is
itself a source) that the file does not include, and the file names
something that header or source declares and that none of its own headers
and no system header declares. Only the suspects are compiled, alone, with
-fsyntax-only, with the flags of their batch.

    python3 scripts/check_includes.py [--build build/release] [--jobs N]

It reads the batches and flags of a configured build tree.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
KEYWORDS = set("""alignas alignof and asm auto bool break case catch char class const consteval constexpr
constinit const_cast continue co_await decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not nullptr operator or
private protected public register reinterpret_cast requires return short signed sizeof static static_assert
static_cast struct switch template this throw true try typedef typeid typename union unsigned using virtual void
volatile while std""".split())
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
# What a header declares, read loosely: type and alias names, macros,
# functions at namespace level, and named constants.
DECLARATIONS = (
    re.compile(r"\b(?:struct|class|union|enum(?:\s+class)?|using|concept)\s+(\w+)"),
    re.compile(r"^ {0,2}[A-Za-z_][\w:<>,\s*&]*?[\s*&](\w+)\s*\(", re.M),
    re.compile(r"\b(?:constexpr|const)\s+[\w:<>]+\s+(\w+)\s*[={]"),
)
DEFINE = re.compile(r"#\s*define\s+(\w+)")
# Namespace aliases (`namespace fs = std::filesystem;`), however short.
ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=")
IDENT = re.compile(r"[A-Za-z_]\w*")


def strip(text: str) -> str:
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", text)


class Sources:
    def __init__(self, system_names: set[str]):
        self.system = system_names
        self.info: dict[Path, tuple[list[Path], set[str], set[str]]] = {}
        self.closures: dict[Path, set[Path]] = {}

    def read(self, path: Path):
        if path not in self.info:
            text = path.read_text(errors="replace")
            includes = []
            for m in INCLUDE.finditer(text):
                for base in (ROOT, path.parent):
                    if (base / m.group(1)).exists():
                        includes.append((base / m.group(1)).resolve())
                        break
            body = strip(text)
            declared = set(DEFINE.findall(text))
            for pattern in DECLARATIONS:
                declared.update(pattern.findall(body))
            declared = {d for d in declared if len(d) > 2} - KEYWORDS - self.system
            declared |= set(ALIAS.findall(body))
            self.info[path] = (includes, set(IDENT.findall(body)), declared)
        return self.info[path]

    def closure(self, path: Path) -> set[Path]:
        if path not in self.closures:
            self.closures[path] = set()
            found: set[Path] = set()
            for header in self.read(path)[0]:
                found.add(header)
                found |= self.closure(header)
            self.closures[path] = found
        return self.closures[path]


def system_names(build: Path) -> set[str]:
    """Every name the system headers our sources include declare or use."""
    headers = set()
    for path in ROOT.rglob("*.[ch]pp"):
        if "build" in path.relative_to(ROOT).parts or ".deps" in path.parts:
            continue
        headers.update(SYSTEM_INCLUDE.findall(path.read_text(errors="replace")))
    prelude = "".join(f"#include <{h}>\n" for h in sorted(headers)
                      if re.match(r"^(fmt/|absl/|gtest/|gmock/|benchmark/|[a-z_]+$|[a-z_/]+\.h$)", h)
                      and not h.startswith(("pcre2", "Python", "datetime", "structmember")))
    out = subprocess.run(["c++", "-std=c++20", "-E", "-x", "c++", "-", "-DPCRE2_CODE_UNIT_WIDTH=8"],
                         input=prelude, capture_output=True, text=True)
    if out.returncode:
        raise SystemExit(f"check-includes: cannot preprocess the system headers:\n{out.stderr}")
    return set(IDENT.findall(out.stdout))


def batch_flags(build: Path) -> dict[Path, tuple[str, list[str]]]:
    """The flags of every unity batch, by batch file."""
    flags = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        args = shlex.split(entry["command"])
        kept, skip = [], False
        for i, a in enumerate(args):
            if skip:
                skip = False
            elif i == 0 or a.endswith("ccache"):
                continue
            elif a in ("-o", "-c", "-MF", "-MT"):
                skip = True
            elif a == "-MD" or a.startswith(("-O", "-g", "-fsanitize", "-fno-sanitize")):
                continue
            else:
                kept.append(a)
        flags[Path(entry["file"]).resolve()] = (entry["directory"], kept)
    return flags


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("QOZ_JOBS") or os.cpu_count() or 2))
    ns = ap.parse_args()
    build = Path(ns.build).resolve()
    started = time.monotonic()
    # The profile's nested build (<build>/pgo/) batches the same sources
    # with other flags: only this build's own batches are read.
    batches = sorted(b for b in build.rglob("Unity/unity_*_cxx.cxx")
                     if "pgo" not in b.relative_to(build).parts[:1])
    if not batches or not (build / "compile_commands.json").exists():
        print(f"check-includes: {build} has no unity batches or compile commands (configure a preset first)",
              file=sys.stderr)
        return 1
    sources = Sources(system_names(build))
    flags = batch_flags(build)

    suspects: list[tuple[Path, Path, list[str]]] = []
    seen = 0
    for batch in batches:
        # Generated sources (under the build tree) are written whole by a
        # generator and may not exist before the build.
        members = [Path(m).resolve() for m in re.findall(r'#include "([^"]+)"', batch.read_text())
                   if not Path(m).resolve().is_relative_to(build)]
        before: set[Path] = set()
        for member in members:
            seen += 1
            own = sources.closure(member) | {member}
            lent = before - own
            if lent:
                have = set().union(*(sources.read(h)[1] for h in own - {member}))
                offered = set().union(*(sources.read(h)[2] for h in lent)) - have
                _, used, declared = sources.read(member)
                if (used & offered) - declared:
                    suspects.append((member, batch, sorted((used & offered) - declared)))
            before |= own

    def check(item):
        member, batch, names = item
        directory, fl = flags[batch.resolve()]
        r = subprocess.run(["c++", *fl, "-fsyntax-only", str(member)], cwd=directory,
                           capture_output=True, text=True)
        return member, names, r.returncode, r.stderr

    failed = 0
    with ThreadPoolExecutor(max(1, ns.jobs)) as pool:
        for member, names, rc, err in pool.map(check, suspects):
            if rc:
                failed += 1
                print(f"check-includes: {member.relative_to(ROOT)} does not compile on its own "
                      f"(it may lean on its batch for {', '.join(names[:5])}):\n{err}", file=sys.stderr)
    print(f"check-includes: {seen} files in {len(batches)} batches, {len(suspects)} compiled alone, "
          f"{failed} failed, {time.monotonic() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
