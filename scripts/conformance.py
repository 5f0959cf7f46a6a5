#!/usr/bin/env python3
"""Differential conformance runner for Obrix.

Runs each program with obrix-run and with the reference CPython and compares
standard output, exit status and, for an uncaught exception, the last line of
standard error. No expected output is stored: CPython at test time is the
oracle.

Directives, read from the comment lines at the top of a program:

  # expect-error: Type: message
      The program is refused by design. Only obrix-run runs; it must exit
      with status 1 and the last line of its stderr must equal the text.
  # obrix-wording: cpython text => obrix text
      Obrix words a message differently on purpose. The replacement is made
      in CPython's stdout and stderr before comparing. May repeat.
  # obrix-args: --max-recursion 200
      Extra options for obrix-run.

Known failures: a file of lines "path reason..." (path relative to the
known-failures file's folder; '#' starts a comment). A known failure that
fails does not fail the run; one that now passes is reported so that its
line can be removed.

Standard library only.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent
DEFAULT_KNOWN = REPO_ROOT / "tests" / "conformance" / "known_failures.txt"


@dataclasses.dataclass
class Program:
    path: Path
    theme: str
    key: str  # path relative to the known-failures folder, with '/'
    expect_error: str | None = None
    wording: list[tuple[str, str]] = dataclasses.field(default_factory=list)
    obrix_args: list[str] = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class RunOutput:
    status: int | None  # None on timeout
    stdout: str
    stderr: str


@dataclasses.dataclass
class Outcome:
    program: Program
    ok: bool
    detail: str  # empty when ok


def read_directives(prog: Program) -> None:
    try:
        text = prog.path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise SystemExit(f"cannot read {prog.path}: {e}")
    for line in text.splitlines():
        stripped = line.strip()
        if not stripped:
            continue
        if not stripped.startswith("#"):
            break
        body = stripped[1:].strip()
        name, sep, value = body.partition(":")
        if not sep:
            continue
        name = name.strip()
        value = value.strip()
        if name == "expect-error":
            prog.expect_error = value
        elif name == "obrix-wording":
            old, arrow, new = value.partition("=>")
            if not arrow:
                raise SystemExit(f"{prog.path}: obrix-wording needs 'old => new'")
            prog.wording.append((old.strip(), new.strip()))
        elif name == "obrix-args":
            prog.obrix_args.extend(shlex.split(value))


def collect(paths: list[str], base: Path) -> list[Program]:
    files: list[Path] = []
    for p in paths:
        path = Path(p).resolve()
        if path.is_dir():
            files.extend(sorted(path.rglob("*.py")))
        elif path.is_file():
            files.append(path)
        else:
            raise SystemExit(f"no such file or folder: {p}")
    programs = []
    seen = set()
    for f in files:
        if f in seen:
            continue
        seen.add(f)
        try:
            key = f.relative_to(base).as_posix()
        except ValueError:
            key = f.as_posix()
        prog = Program(path=f, theme=f.parent.name, key=key)
        read_directives(prog)
        programs.append(prog)
    return programs


def load_known(path: Path) -> dict[str, str]:
    known: dict[str, str] = {}
    if not path.is_file():
        return known
    for raw in path.read_text(encoding="utf-8").splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split(None, 1)
        known[parts[0]] = parts[1].strip() if len(parts) > 1 else ""
    return known


def run(cmd: list[str], timeout: float, cwd: str, env: dict[str, str]) -> RunOutput:
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, cwd=cwd, env=env)
    except subprocess.TimeoutExpired as e:
        return RunOutput(None, _text(e.stdout), _text(e.stderr))
    return RunOutput(proc.returncode, _text(proc.stdout), _text(proc.stderr))


def _text(data: bytes | str | None) -> str:
    if data is None:
        return ""
    if isinstance(data, str):
        return data
    return data.decode("utf-8", errors="backslashreplace")


def last_line(text: str) -> str:
    for line in reversed(text.splitlines()):
        if line.strip():
            return line.rstrip()
    return ""


def first_difference(expected: str, actual: str) -> str:
    exp = expected.splitlines()
    act = actual.splitlines()
    for i in range(max(len(exp), len(act))):
        e = exp[i] if i < len(exp) else "<no line>"
        a = act[i] if i < len(act) else "<no line>"
        if e != a:
            return (f"stdout differs at line {i + 1}:\n"
                    f"    cpython: {_cut(e)}\n"
                    f"    obrix:   {_cut(a)}")
    # Same lines, different line endings (a missing final newline).
    return "stdout differs in line endings or a final newline"


def _cut(text: str, limit: int = 300) -> str:
    return text if len(text) <= limit else text[:limit] + "..."


def describe_status(out: RunOutput) -> str:
    return "timeout" if out.status is None else str(out.status)


def check(prog: Program, args: argparse.Namespace) -> Outcome:
    env = dict(os.environ)
    env.pop("PYTHONSTARTUP", None)
    env["PYTHONIOENCODING"] = "utf-8"
    with tempfile.TemporaryDirectory(prefix="conformance-") as cwd:
        # A loaded machine must not turn the default 1 s limit into a
        # failure; programs that test the limit set their own.
        obrix = run([args.obrix, "--max-duration", "30", *prog.obrix_args, str(prog.path)], args.timeout, cwd, env)
        if prog.expect_error is not None:
            got = last_line(obrix.stderr)
            if obrix.status == 1 and got == prog.expect_error:
                return Outcome(prog, True, "")
            return Outcome(prog, False,
                           f"expected refusal (status 1): {prog.expect_error}\n"
                           f"    got status {describe_status(obrix)}: {_cut(got)}")
        ref = run([args.python, "-I", "-X", "utf8", str(prog.path)], args.timeout, cwd, env)
    if ref.status is None:
        return Outcome(prog, False, "cpython timed out: the program is too slow for the suite")
    ref_out, ref_err = ref.stdout, ref.stderr
    for old, new in prog.wording:
        ref_out = ref_out.replace(old, new)
        ref_err = ref_err.replace(old, new)
    problems = []
    if obrix.status is None:
        problems.append(f"obrix-run timed out after {args.timeout:g} s")
    elif obrix.status != ref.status:
        problems.append(f"exit status: cpython {ref.status}, obrix {obrix.status}"
                        + (f"\n    obrix stderr: {_cut(last_line(obrix.stderr))}"
                           if obrix.status != 0 else ""))
    if obrix.stdout != ref_out:
        problems.append(first_difference(ref_out, obrix.stdout))
    if ref.status != 0 and obrix.status == ref.status:
        want, got = last_line(ref_err), last_line(obrix.stderr)
        if want != got:
            problems.append(f"last stderr line:\n    cpython: {_cut(want)}\n    obrix:   {_cut(got)}")
    return Outcome(prog, not problems, "\n  ".join(problems))


def short_reason(outcome: Outcome) -> str:
    """A one-line cause for a failure, for --emit-known-failures."""
    first = outcome.detail.splitlines()[0] if outcome.detail else "failed"
    for line in outcome.detail.splitlines():
        if "obrix stderr:" in line or line.strip().startswith("obrix:"):
            return line.split(":", 1)[1].strip()[:120] or first
    return first[:120]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--obrix", required=True, help="path of the obrix-run executable")
    ap.add_argument("--python", default=None, help="reference CPython 3.13 (default: .deps/python, then python3.13)")
    ap.add_argument("--known-failures", type=Path, default=DEFAULT_KNOWN)
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per program run")
    ap.add_argument("-v", "--verbose", action="store_true", help="list every program")
    ap.add_argument("--emit-known-failures", action="store_true",
                    help="print a known-failures line for every failing program")
    ap.add_argument("paths", nargs="+", help="programs or folders of programs")
    args = ap.parse_args()

    if args.python is None:
        dep = REPO_ROOT / ".deps" / "python"
        if dep.is_file() and Path(dep.read_text().strip()).is_file():
            args.python = dep.read_text().strip()
        else:
            args.python = shutil.which("python3.13")
        if not args.python:
            print("conformance: no python3.13 found (use --python)", file=sys.stderr)
            return 2
    if not os.access(args.obrix, os.X_OK):
        print(f"conformance: not executable: {args.obrix}", file=sys.stderr)
        return 2

    base = args.known_failures.resolve().parent
    known = load_known(args.known_failures)
    programs = collect(args.paths, base)
    if not programs:
        print("conformance: no programs found", file=sys.stderr)
        return 2

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        outcomes = list(pool.map(lambda p: check(p, args), programs))

    themes: dict[str, dict[str, int]] = {}
    failed = xfailed = xpassed = passed = 0
    emitted = []
    for o in outcomes:
        t = themes.setdefault(o.program.theme, {"pass": 0, "fail": 0, "known": 0, "fixed": 0, "total": 0})
        t["total"] += 1
        is_known = o.program.key in known
        if o.ok and not is_known:
            passed += 1
            t["pass"] += 1
            if args.verbose:
                print(f"PASS  {o.program.key}")
        elif o.ok:
            passed += 1
            xpassed += 1
            t["pass"] += 1
            t["fixed"] += 1
            print(f"FIXED {o.program.key}: passes now; remove it from {args.known_failures.name}")
        elif is_known:
            xfailed += 1
            t["known"] += 1
            if args.verbose:
                print(f"KNOWN {o.program.key} ({known[o.program.key]})\n  {o.detail}")
        else:
            failed += 1
            t["fail"] += 1
            print(f"FAIL  {o.program.key}\n  {o.detail}")
        if not o.ok:
            emitted.append(f"{o.program.key}  {short_reason(o)}")

    if args.emit_known_failures and emitted:
        print("\n# known-failures lines for the failing programs:")
        for line in emitted:
            print(line)

    print()
    for name in sorted(themes):
        t = themes[name]
        extra = f", {t['known']} known failing" if t["known"] else ""
        extra += f", {t['fixed']} known failing now pass" if t["fixed"] else ""
        print(f"{name}: {t['pass']}/{t['total']} pass{extra}" + (f", {t['fail']} FAILED" if t["fail"] else ""))
    summary = f"{passed} passed, {failed} failed"
    if xfailed:
        summary += f", {xfailed} skipped"
    print(summary)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
