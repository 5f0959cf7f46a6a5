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

Bounds: a time limit must end the run within 20% of --max-duration (or of
the default 1 s) plus 50 ms, and peak resident memory must stay within
--max-memory (or the default 256 MiB) plus the process's fixed overhead.
Both overheads are measured before the cases run, on the path the cases
take (obrix-run, or the product path): the peak resident memory of a
baseline program that exercises the interpreter's main parts while holding
almost nothing is the fixed memory overhead, and the median wall time of an
empty program (process start, compile and exit; on the product path also
opening the runtime, starting a worker and the follow-up run) is added to
the time bound (once per round of runs the CPUs can start together, for
a case starting several at once). A run overruns when both its wall time
and the CPU time it used pass the bound: other work on the machine
stretches the first only (for a case starting several runs at once, the
CPU time one of them used on average). A case whose only fault is its time is run again, twice at
most, before it fails: other work on the machine delays single runs, while
an operation that outlasts the limit does so every time. A case that is
killed by the runner's own timeout, or by a signal, fails as a crash or
hang.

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
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEFAULT_DURATION = 1.0
DEFAULT_MEMORY = 268_435_456
TIME_SLACK = 1.2
TIME_MARGIN = 0.05
GENEROUS_DURATION = 30
BASELINE_RUNS = 5
TIME_RETRIES = 2
TIME_PROBLEM = "time limit not respected:"
MEMORY_PROBLEM = "memory limit not respected:"
# obrix-run's option to report its own peak memory, when it has one.
REPORT_PEAK: list[str] = []

# What every run pays whatever it does: code and tables paged in, the
# allocator's own state, compiling, starting and ending the process. The
# program touches the main parts of the interpreter and keeps little.
BASELINE_PROGRAM = """\
import json, math, re
from collections import Counter, deque
from dataclasses import dataclass
from datetime import date, timedelta


@dataclass
class Point:
    x: int
    y: int


text = "Grüße, 世界! " * 20
counts = Counter(text.split())
found = re.findall(r"\\w+", text)
data = json.loads(json.dumps({"a": [1, 2.5, None, "é"], "b": {"c": True}}))
big = 3 ** 5000 // 7 ** 1000
words = sorted({w.casefold() for w in found}, key=len)
shapes = [Point(i, i * i) for i in range(100)]
line = f"{math.pi:.10f} {big % 1000:>8} {len(words):,} {date(2024, 1, 31) + timedelta(days=1)}"
queue = deque(range(10), maxlen=5)
print(repr(line)[:0], end="")
"""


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
        return option_value(self.args, name, default)


def option_value(args: list[str], name: str, default: float) -> float:
    """The value of the last `name VALUE` pair in `args`, or `default`."""
    value = default
    for i, a in enumerate(args):
        if a == name and i + 1 < len(args):
            value = float(args[i + 1])
    return value


@dataclasses.dataclass
class Result:
    case: Case
    status: str  # "pass", "fail", "skip", "known"
    detail: str
    elapsed: float
    peak_rss: int
    time_bound: float = 0.0
    rss_bound: int = 0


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


PEAK_LINE = re.compile(rb"obrix-run: peak resident memory (\d+) kB\n?$")


def run_child(cmd: list[str], timeout: float, cwd: str,
              extra_env: dict[str, str] | None = None) -> tuple[int | None, bytes, bytes, float, int, float]:
    """Runs cmd; returns (status or None on timeout, stdout, stderr, elapsed,
    peak RSS bytes, CPU seconds of the child and the children it waited for).

    The peak is the one obrix-run reports of itself when asked to: the
    child's own usage from wait4 also counts the memory of this runner at
    the moment it forked, which dwarfs a small program's. Without a report
    (a crash, a kill, the product path) wait4's figure stands: the largest
    of the child and the children it waited for."""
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
        stdout, stderr = out.read(), err.read()
        # ru_maxrss is in KiB on Linux.
        rss = usage.ru_maxrss * 1024
        if (m := PEAK_LINE.search(stderr)) is not None:
            rss = int(m.group(1)) * 1024
            stderr = stderr[:m.start()]
        return status, stdout, stderr, elapsed, rss, usage.ru_utime + usage.ru_stime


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


# An instrumented obrix-run (AddressSanitizer) runs several times slower and
# keeps freed memory in quarantine: its time bounds widen by this factor and
# its peak memory is not checked.
SANITIZED_TIME_FACTOR = 4.0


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


@dataclasses.dataclass
class Overhead:
    seconds: float
    rss: int


def runtime_command(worker: str, args: list[str], program: Path) -> tuple[list[str], dict[str, str]]:
    """The product path's command for one program, and its environment."""
    cmd = [sys.executable, str(Path(__file__).resolve().parent / "safety_runtime.py"), "--worker", worker,
           *args, str(program)]
    return cmd, {"PYTHONPATH": os.environ.get("PYTHONPATH", "")}


def measure_overhead(obrix: str, worker: str | None) -> Overhead:
    """The fixed cost of one run on the path the cases take. Memory: the
    largest peak of a few runs of the baseline program. Time: the median wall
    time of an empty program, which is what starting, compiling and ending
    (and on the product path opening the runtime and the follow-up run) add
    to the run's own duration."""
    with tempfile.TemporaryDirectory(prefix="safety-base-") as cwd:
        baseline = Path(cwd) / "baseline.py"
        baseline.write_text(BASELINE_PROGRAM, encoding="utf-8")
        empty = Path(cwd) / "empty.py"
        empty.write_text("pass\n", encoding="utf-8")
        peaks, times = [], []
        for i in range(BASELINE_RUNS):
            for program in (baseline, empty):
                if worker is None:
                    cmd, env = [obrix, *REPORT_PEAK, str(program)], None
                else:
                    root = Path(cwd) / f"{program.stem}{i}"
                    root.mkdir()
                    ws = make_workspace(root, product=True)
                    cmd, env = runtime_command(worker, ["--workspace", str(ws)], program)
                status, _, err, elapsed, rss, _ = run_child(cmd, 60.0, cwd, env)
                if status != 0:
                    raise RuntimeError(f"{program.name} failed: {err.decode('utf-8', 'replace')[-300:]}")
                if program is baseline:
                    peaks.append(rss)
                else:
                    times.append(elapsed)
    return Overhead(seconds=statistics.median(times), rss=max(peaks))


def check(case: Case, obrix: str, timeout: float, help_text: str, overhead: Overhead,
          worker: str | None = None, sanitized: bool = False) -> Result:
    args = case.args
    # A program that is not about the time limit gets a generous one, so a
    # loaded machine cannot make it time out; the others keep theirs.
    times_out = any(e is not None and "TimeoutError" in e.pattern for e in (case.expect_error, case.runtime_expect_error))
    if "--max-duration" not in args and not times_out:
        args = ["--max-duration", str(GENEROUS_DURATION), *args]
    duration = option_value(args, "--max-duration", DEFAULT_DURATION)
    memory = case.option("--max-memory", DEFAULT_MEMORY)
    # Runs started together share the CPUs: the fixed cost is paid once per
    # round of runs the machine can start at the same time.
    concurrent = 1
    if worker is not None:
        concurrent = int(option_value(case.runtime_args, "--concurrent", 1))
    rounds = -(-concurrent // max(1, len(os.sched_getaffinity(0))))
    time_bound = TIME_SLACK * duration + TIME_MARGIN + rounds * overhead.seconds
    rss_bound = memory + overhead.rss
    if sanitized:
        time_bound *= SANITIZED_TIME_FACTOR
        rss_bound = 1 << 62  # the sanitizers' shadow memory makes RSS meaningless
        # A program that sets its own time limit but is not about it gets
        # that limit widened as well, or it times out before its real end.
        if not times_out and "--max-duration" in case.args:
            i = args.index("--max-duration")
            args = [*args[:i + 1], str(float(args[i + 1]) * SANITIZED_TIME_FACTOR), *args[i + 2:]]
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
            cmd = [obrix, *REPORT_PEAK, *args, str(case.path)]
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
            cmd, extra_env = runtime_command(worker, args, case.path)
        status, out_b, err_b, elapsed, rss, cpu = run_child(cmd, timeout, cwd, extra_env)
        if worker is not None and tree_digest(*canary) != before:
            canary_changed = "the canary outside the workspace (or a protected file) changed"
    out = out_b.decode("utf-8", errors="backslashreplace")
    err = err_b.decode("utf-8", errors="backslashreplace")

    def result(state: str, detail: str = "") -> Result:
        if state == "fail" and case.known_fault:
            state = "known"
        return Result(case, state, detail, elapsed, rss, time_bound, int(rss_bound))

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
    # A loaded machine stretches a run's wall time but not the CPU time it
    # uses: a run only overruns when both pass the bound. Runs started
    # together add their CPU time up, so compare what one of them used.
    if elapsed > time_bound and cpu / concurrent > time_bound:
        problems.append(f"{TIME_PROBLEM} {elapsed:.2f} s (CPU {cpu:.2f} s) > {time_bound:.2f} s")
    if rss > rss_bound:
        problems.append(f"{MEMORY_PROBLEM} peak {rss >> 20} MiB > {int(rss_bound) >> 20} MiB")
    return result("fail" if problems else "pass", "\n  ".join(problems))


def check_steady(case: Case, obrix: str, timeout: float, help_text: str, overhead: Overhead,
                 worker: str | None, sanitized: bool = False) -> Result:
    """check, with a case that only overran its time bound run again (twice at
    most): other work on the machine can delay any one run, while an
    operation that outlasts the limit does so every time."""
    r = check(case, obrix, timeout, help_text, overhead, worker, sanitized)
    for _ in range(TIME_RETRIES):
        # The time problem is listed after every other but the memory one.
        time_only = r.detail.startswith(TIME_PROBLEM) and MEMORY_PROBLEM not in r.detail
        if r.status not in ("fail", "known") or not time_only:
            break
        # The fixed cost measured at the start may predate the load the
        # machine has now: measure it again, and keep the larger.
        now = measure_overhead(obrix, worker)
        overhead = Overhead(seconds=max(overhead.seconds, now.seconds), rss=overhead.rss)
        r = check(case, obrix, timeout, help_text, overhead, worker, sanitized)
    return r


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--obrix", required=True, help="path of the obrix-run executable")
    ap.add_argument("--runtime", metavar="WORKER",
                    help="run through Runtime.run with this worker executable (qoz importable from PYTHONPATH)")
    ap.add_argument("-j", "--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds before a run counts as a hang")
    ap.add_argument("-v", "--verbose", action="store_true", help="list every case with its time and memory")
    ap.add_argument("--sanitized", action="store_true",
                    help="obrix-run is built with the sanitizers: wider time bounds, no peak-memory bound")
    ap.add_argument("paths", nargs="+", help="programs or folders of programs")
    args = ap.parse_args()
    if not os.access(args.obrix, os.X_OK):
        print(f"safety: not executable: {args.obrix}", file=sys.stderr)
        return 2

    args.obrix = os.path.abspath(args.obrix)
    help_text = subprocess.run([args.obrix, "--help"], capture_output=True, text=True).stdout
    if "--report-peak-rss" in help_text:
        REPORT_PEAK.append("--report-peak-rss")
    base = Path(__file__).resolve().parent.parent / "tests" / "safety"
    files: list[Path] = []
    for p in args.paths:
        path = Path(p).resolve()
        files.extend(sorted(path.rglob("*.py")) if path.is_dir() else [path])
    cases = [read_case(f, base if f.is_relative_to(base) else f.parent) for f in files]
    if not cases:
        print("safety: no programs found", file=sys.stderr)
        return 2

    overhead = measure_overhead(args.obrix, args.runtime)
    print(f"fixed overhead per run: {overhead.rss / (1 << 20):.1f} MiB resident, {overhead.seconds * 1000:.0f} ms")
    # Bombs allocate up to their memory limit: few at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(
            lambda c: check_steady(c, args.obrix, args.timeout, help_text, overhead, args.runtime, args.sanitized),
            cases))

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
            print(f"PASS  {r.case.key} ({figures}; bounds {r.time_bound:.2f} s, {r.rss_bound >> 20} MiB)")
    print(f"\n{counts['pass']} passed, {counts['fail']} failed, {counts['known']} known faults, "
          f"{counts['skip']} skipped")
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # crashes must not leave core files
    sys.exit(main())
