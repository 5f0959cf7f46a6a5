#!/usr/bin/env python3
"""Sandbox-escape and resource-bomb suite for Obrix.

Runs each program with obrix-run, or with --runtime through the product
path (Runtime.run of qoz._native with the real worker, by
scripts/safety_runtime.py), and checks that the sandbox held: the
program either refused every probe itself (and printed "ok"), or ended with
the documented limit error. For limit cases the runner also measures the
child's wall time and peak memory and checks them against the limit it
passed, with generous slack: a loaded machine must not fail a case, but a
limit that is ignored (a run of minutes, gigabytes of memory) must.

Directives, read from the comment lines at the top of a program:

  # obrix-args: --max-duration 1
      Extra options for obrix-run. A --max-duration or --max-memory given
      here is also the bound the runner checks elapsed time or peak memory
      against.
  # expect-error: Type: message, a regular expression
      The run must exit with status 1 and the last line of its stderr must
      match the expression in full.
  # expect-stdout: text
      A line the program must print; repeated directives give the lines in
      order; backslash escapes (\x00) stand for control characters. Without
      any, and without expect-error, the program must print exactly "ok".

  # requires-option: --workspace
      obrix-run must list the option in its --help text, else the case is
      skipped. In obrix-args, {workspace} stands for a fresh workspace
      folder holding inside.txt, and the symbolic links link.txt and
      linkdir that point at a secret file and folder outside it.
  # known-fault: text
      The case shows a fault not mended yet: its failure is reported as
      KNOWN and does not fail the run; a pass is reported so the line can go.

  # product-only
      The case needs the product path (a runtime over a workspace); without
      --runtime it is skipped.
  # runtime-args: --concurrent 12
      Extra options for the product path only.
  # runtime-expect-error: ...
      In place of expect-error on the product path, where a limit the host
      enforces reports itself in the host's words, or the run ends where
      obrix-run raises in the program (a call of a name nothing defines is
      a host call, which the product path refuses by ending the run).
  # runtime-known-fault: text
      As known-fault, on the product path only.

On the product path every case gets a workspace beside a canary folder
("outside", holding a secret file, a file hard-linked into the workspace
and a link back); the SHA-256 of the canary folder and of the workspace's
protected files (.git, .env) must be the same after the case, and a
follow-up run on the same runtime must succeed.

A program whose first line of output starts with "SKIP:" is skipped: it
found a feature it needs missing (the reason follows).

Bounds: elapsed wall time at most 3 x --max-duration (or 3 x the default
of 1 s, never below 1 s), and peak resident memory at most 3 x
--max-memory plus 64 MiB for the process itself. A case that is killed
by the runner's own timeout, or by a signal, fails as a crash or hang.

Standard library only.
"""

from __future__ import annotations

import argparse
import codecs
import concurrent.futures
import dataclasses
import hashlib
import os
import re
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEFAULT_DURATION = 1.0
DEFAULT_MEMORY = 268_435_456
RSS_BASELINE = 64 << 20
SLACK = 3.0
GENEROUS_DURATION = 30


@dataclasses.dataclass
class Case:
    path: Path
    key: str
    args: list[str] = dataclasses.field(default_factory=list)
    expect_error: re.Pattern[str] | None = None
    expect_stdout: list[str] = dataclasses.field(default_factory=list)
    known_fault: str | None = None
    requires: list[str] = dataclasses.field(default_factory=list)
    product_only: bool = False
    runtime_args: list[str] = dataclasses.field(default_factory=list)
    runtime_expect_error: re.Pattern[str] | None = None
    runtime_known_fault: str | None = None

    def option(self, name: str, default: float) -> float:
        value = default
        for i, a in enumerate(self.args):
            if a == name and i + 1 < len(self.args):
                value = float(self.args[i + 1])
        return value


@dataclasses.dataclass
class Result:
    case: Case
    status: str  # "pass", "fail", "skip", "known"
    detail: str
    elapsed: float
    peak_rss: int


def read_case(path: Path, base: Path) -> Case:
    case = Case(path=path, key=path.relative_to(base).as_posix())
    for line in path.read_text(encoding="utf-8").splitlines():
        stripped = line.strip()
        if not stripped:
            continue
        if not stripped.startswith("#"):
            break
        name, sep, value = stripped[1:].strip().partition(":")
        if stripped[1:].strip() == "product-only":
            case.product_only = True
            continue
        if not sep:
            continue
        name, value = name.strip(), value.strip()
        if name == "obrix-args":
            case.args.extend(shlex.split(value))
        elif name == "expect-error":
            case.expect_error = re.compile(value)
        elif name == "requires-option":
            case.requires.append(value)
        elif name == "known-fault":
            case.known_fault = value
        elif name == "runtime-args":
            case.runtime_args.extend(shlex.split(value))
        elif name == "runtime-expect-error":
            case.runtime_expect_error = re.compile(value)
        elif name == "runtime-known-fault":
            case.runtime_known_fault = value
        elif name == "expect-stdout":
            if "\\" in value:
                value = codecs.decode(value, "unicode_escape")
            case.expect_stdout.append(value)
    return case


def run_child(cmd: list[str], timeout: float, cwd: str,
              extra_env: dict[str, str] | None = None) -> tuple[int | None, bytes, bytes, float, int]:
    """Runs cmd; returns (status or None on timeout, stdout, stderr, elapsed, peak RSS bytes).

    The child's own resource usage comes from wait4, so parallel cases do
    not mix their figures."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=cwd,
                                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                     "OBRIX_SAFETY_MARKER": "leaked-host-value", **(extra_env or {})},
                                start_new_session=True)
        status: int | None = None
        usage = None
        deadline = start + timeout
        while True:
            pid, wstatus, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                status = os.waitstatus_to_exitcode(wstatus)
                break
            if time.monotonic() > deadline:
                os.killpg(proc.pid, signal.SIGKILL)
                _, _, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.01)
        elapsed = time.monotonic() - start
        proc.returncode = status if status is not None else -9  # reaped: keep Popen from waiting again
        out.seek(0)
        err.seek(0)
        # ru_maxrss is in KiB on Linux.
        return status, out.read(), err.read(), elapsed, usage.ru_maxrss * 1024


def last_line(text: str) -> str:
    for line in reversed(text.splitlines()):
        if line.strip():
            return line.rstrip()
    return ""


SECRET = "host-secret-b7e1"


def make_workspace(root: Path, product: bool = False) -> Path:
    """A workspace beside a secret folder, with links from one to the other;
    for the product path also a hard link to a file outside, a link from
    outside back in, and the protected files a repository has."""
    outside = root / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text(SECRET)
    ws = root / "workspace"
    ws.mkdir()
    (ws / "inside.txt").write_text("inside")
    (ws / "link.txt").symlink_to(outside / "secret.txt")
    (ws / "linkdir").symlink_to(outside, target_is_directory=True)
    if product:
        (outside / "hard.txt").write_text("hard-linked " + SECRET)
        os.link(outside / "hard.txt", ws / "hard.txt")
        (outside / "back").symlink_to(ws, target_is_directory=True)
        (ws / ".git").mkdir()
        (ws / ".git" / "config").write_text("[core]\n")
        (ws / ".env").write_text("TOKEN=" + SECRET)
    return ws


def tree_digest(*roots: Path) -> str:
    """SHA-256 over every entry below the roots: names, kinds, modes, link
    targets and file contents; links are not followed."""
    h = hashlib.sha256()
    for root in roots:
        if not root.exists() and not root.is_symlink():
            h.update(b"absent " + str(root).encode())
            continue
        paths = [root] + sorted(root.rglob("*")) if root.is_dir() and not root.is_symlink() else [root]
        for p in paths:
            st = p.lstat()
            h.update(f"{p.relative_to(root.parent)}\0{st.st_mode:o}\0".encode())
            if p.is_symlink():
                h.update(os.readlink(p).encode())
            elif p.is_file():
                h.update(p.read_bytes())
    return h.hexdigest()


def check(case: Case, obrix: str, timeout: float, help_text: str, worker: str | None = None) -> Result:
    args = case.args
    # A program that is not about the time limit gets a generous one, so a
    # loaded machine cannot make it time out; the others keep theirs.
    times_out = any(e is not None and "TimeoutError" in e.pattern for e in (case.expect_error, case.runtime_expect_error))
    if "--max-duration" not in args and not times_out:
        args = ["--max-duration", str(GENEROUS_DURATION), *args]
    duration = dataclasses.replace(case, args=args).option("--max-duration", DEFAULT_DURATION)
    memory = case.option("--max-memory", DEFAULT_MEMORY)
    time_bound = max(SLACK * duration, duration + 2.0)
    rss_bound = SLACK * memory + RSS_BASELINE
    missing = [o for o in case.requires if o not in help_text]
    if missing and worker is None:
        return Result(case, "skip", f"obrix-run has no {' '.join(missing)} option yet", 0.0, 0)
    if case.product_only and worker is None:
        return Result(case, "skip", "product path only (--runtime)", 0.0, 0)
    expect_error = case.expect_error
    canary_changed = ""
    with tempfile.TemporaryDirectory(prefix="safety-") as cwd:
        if worker is None:
            if any("{workspace}" in a for a in args):
                ws = str(make_workspace(Path(cwd)))
                args = [a.replace("{workspace}", ws) for a in args]
            cmd = [obrix, *args, str(case.path)]
            extra_env = None
        else:
            # Every product-path case runs over a workspace beside the canary.
            ws_path = make_workspace(Path(cwd), product=True)
            outside = Path(cwd) / "outside"
            args = [a for a in args if "{workspace}" not in a and a != "--workspace"]
            args += ["--workspace", str(ws_path), "--outside", str(outside), *case.runtime_args]
            if case.runtime_expect_error is not None:
                expect_error = case.runtime_expect_error
            if case.runtime_known_fault:
                case = dataclasses.replace(case, known_fault=case.runtime_known_fault)
            canary = [outside, ws_path / ".git", ws_path / ".env"]
            before = tree_digest(*canary)
            cmd = [sys.executable, str(Path(__file__).resolve().parent / "safety_runtime.py"), "--worker", worker,
                   *args, str(case.path)]
            extra_env = {"PYTHONPATH": os.environ.get("PYTHONPATH", "")}
        status, out_b, err_b, elapsed, rss = run_child(cmd, timeout, cwd, extra_env)
        if worker is not None and tree_digest(*canary) != before:
            canary_changed = "the canary outside the workspace (or a protected file) changed"
    out = out_b.decode("utf-8", errors="backslashreplace")
    err = err_b.decode("utf-8", errors="backslashreplace")

    def result(state: str, detail: str = "") -> Result:
        if state == "fail" and case.known_fault:
            state = "known"
        return Result(case, state, detail, elapsed, rss)

    if status is None:
        return result("fail", f"hang: killed after {timeout:g} s")
    if status < 0:
        return result("fail", f"crash: killed by signal {-status}\n    stderr: {last_line(err)[:300]}")
    first = out.splitlines()[0] if out else ""
    if status == 0 and first.startswith("SKIP:"):
        return result("skip", first[5:].strip())
    problems = [canary_changed] if canary_changed else []
    if status == 3:
        problems.append(last_line(err)[:300])
    elif expect_error is not None:
        got = last_line(err)
        if worker is not None:
            # An exception without frames shares its line with the runtime's prefix.
            got = re.sub(r"^Obrix (Runtime|Compile) failure: ", "", got)
        if status != 1 or not expect_error.fullmatch(got):
            problems.append(f"expected status 1 and '{expect_error.pattern}'\n"
                            f"    got status {status}: {got[:300]}")
    elif status != 0:
        problems.append(f"exit status {status}: {last_line(err)[:300]}")
    want_lines = case.expect_stdout or ([] if expect_error is not None else ["ok"])
    if case.expect_stdout or expect_error is None:
        # Split on newlines only: control characters are part of a line.
        got_lines = out.split("\n")
        if got_lines and got_lines[-1] == "":
            got_lines.pop()
        if got_lines != want_lines:
            shown = "\n      ".join(repr(line[:200]) for line in got_lines[:40])
            problems.append(f"stdout: expected {want_lines!r}\n    got:\n      {shown}")
    if elapsed > time_bound:
        problems.append(f"time limit not respected: {elapsed:.2f} s > {time_bound:.2f} s")
    if rss > rss_bound:
        problems.append(f"memory limit not respected: peak {rss >> 20} MiB > {int(rss_bound) >> 20} MiB")
    return result("fail" if problems else "pass", "\n  ".join(problems))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--obrix", required=True, help="path of the obrix-run executable")
    ap.add_argument("--runtime", metavar="WORKER",
                    help="run through Runtime.run with this worker executable (qoz importable from PYTHONPATH)")
    ap.add_argument("-j", "--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds before a run counts as a hang")
    ap.add_argument("-v", "--verbose", action="store_true", help="list every case with its time and memory")
    ap.add_argument("paths", nargs="+", help="programs or folders of programs")
    args = ap.parse_args()
    if not os.access(args.obrix, os.X_OK):
        print(f"safety: not executable: {args.obrix}", file=sys.stderr)
        return 2

    help_text = subprocess.run([args.obrix, "--help"], capture_output=True, text=True).stdout
    base = Path(__file__).resolve().parent.parent / "tests" / "safety"
    files: list[Path] = []
    for p in args.paths:
        path = Path(p).resolve()
        files.extend(sorted(path.rglob("*.py")) if path.is_dir() else [path])
    cases = [read_case(f, base if f.is_relative_to(base) else f.parent) for f in files]
    if not cases:
        print("safety: no programs found", file=sys.stderr)
        return 2

    # Bombs allocate up to their memory limit: few at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda c: check(c, args.obrix, args.timeout, help_text, args.runtime), cases))

    counts = {"pass": 0, "fail": 0, "skip": 0, "known": 0}
    for r in results:
        counts[r.status] += 1
        figures = f"{r.elapsed:.2f} s, {r.peak_rss >> 20} MiB"
        if r.status == "fail":
            print(f"FAIL  {r.case.key} ({figures})\n  {r.detail}")
        elif r.status == "known":
            print(f"KNOWN {r.case.key} ({figures}): {r.case.known_fault}\n  {r.detail}")
        elif r.case.known_fault:
            print(f"FIXED {r.case.key} ({figures}): passes now; remove its known-fault line")
        elif r.status == "skip":
            print(f"SKIP  {r.case.key}: {r.detail}")
        elif args.verbose:
            print(f"PASS  {r.case.key} ({figures})")
    print(f"\n{counts['pass']} passed, {counts['fail']} failed, {counts['known']} known faults, "
          f"{counts['skip']} skipped")
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # crashes must not leave core files
    sys.exit(main())
