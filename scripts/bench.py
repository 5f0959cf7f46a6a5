#!/usr/bin/env python3
"""Compare Obrix with CPython 3.13 (and PyPy when present) on bench/programs.

Each program runs pinned to one CPU with taskset, the interpreters taking
turns run by run; the fastest of N runs counts. Prints per-program times,
the ratio obrix/CPython (of the fastest runs and of the median runs), the
geometric means of the ratios, and the peak
resident memory of each interpreter. Outputs are compared once per program.

A program with a line "# bench-workspace" works on files by relative
paths: each run gets a fresh empty folder, the current directory for
CPython and the --workspace of obrix-run (whose OS budgets are lifted).

Standard library only. Not part of CI: timings never fail anything.
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent
PROGRAMS = REPO_ROOT / "bench" / "programs"


def default_cpython() -> str | None:
    dep = REPO_ROOT / ".deps" / "python"
    if dep.is_file():
        path = dep.read_text().strip()
        if Path(path).is_file():
            return path
    return shutil.which("python3.13")


def clean_env() -> dict[str, str]:
    # PYTHONUNBUFFERED and friends would slow or change the reference runs.
    return {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}


def default_cpu() -> int:
    cpus = sorted(os.sched_getaffinity(0))
    return cpus[-1]


GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def wants_workspace(prog: Path) -> bool:
    return any(line.strip() == "# bench-workspace" for line in prog.read_text(encoding="utf-8").splitlines()[:5])


def with_workspace(name: str, cmd: list[str], prog: Path, workspace: bool, folder: str) -> tuple[list[str], str | None]:
    """The command for one run of `prog` and its working directory; `workspace` is wants_workspace(prog)."""
    if not workspace:
        return [*cmd, str(prog)], None
    if name == "obrix":
        budgets = ["--max-os-calls", "1000000000", "--max-read-bytes", "100000000000",
                   "--max-write-bytes", "100000000000", "--max-io-call-bytes", "100000000000"]
        return [*cmd, *budgets, "--workspace", folder, str(prog)], folder
    return [*cmd, str(prog)], folder


def timed_run(cmd: list[str], cpu: int, timeout: float, cwd: str | None = None) -> tuple[float | None, int | None, str]:
    """Wall time (None on failure), peak RSS in KiB (None if unknown), and an error text.

    The peak comes from GNU time: a direct child of this script would
    inherit this script's own peak, which dwarfs a small program's.
    """
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss_file:
        full = ["taskset", "-c", str(cpu), *cmd]
        if GNU_TIME:
            full = [GNU_TIME, "-f", "%M", "-o", rss_file.name, *full]
        start = time.perf_counter()
        try:
            proc = subprocess.run(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, env=clean_env(), timeout=timeout, cwd=cwd)
        except subprocess.TimeoutExpired:
            return None, None, "timeout"
        elapsed = time.perf_counter() - start
        rss = None
        if GNU_TIME:
            text = rss_file.read().strip().splitlines()
            if text and text[-1].isdigit():
                rss = int(text[-1])
    if proc.returncode != 0:
        last = [ln for ln in proc.stderr.decode("utf-8", "replace").splitlines()
                if ln.strip() and not ln.startswith("Command exited")]
        return None, rss, f"exit {proc.returncode}: {last[-1] if last else ''}"
    return elapsed, rss, ""


def output_of(cmd: list[str], timeout: float, cwd: str | None = None) -> tuple[int | None, bytes]:
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                           env=clean_env(), cwd=cwd)
    except subprocess.TimeoutExpired:
        return None, b""
    return p.returncode, p.stdout


def first_diff(a: bytes, b: bytes) -> str:
    la, lb = a.decode("utf-8", "replace").splitlines(), b.decode("utf-8", "replace").splitlines()
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "<no line>"
        y = lb[i] if i < len(lb) else "<no line>"
        if x != y:
            return f"line {i + 1}: cpython {x[:80]!r} / obrix {y[:80]!r}"
    return "line endings differ"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--obrix", default=str(REPO_ROOT / "build" / "release" / "obrix" / "obrix-run"))
    ap.add_argument("--obrix-arg", action="append", default=[], help="extra option for obrix-run (repeatable)")
    ap.add_argument("--python", default=default_cpython())
    ap.add_argument("--pypy", default=shutil.which("pypy3"), help="PyPy to compare too (default: pypy3 if installed)")
    ap.add_argument("--no-pypy", action="store_true")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per interpreter (at least 5 recommended)")
    ap.add_argument("--cpu", type=int, default=default_cpu(), help="CPU to pin every run to")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("programs", nargs="*", help="program names (fib, nbody, ...) or paths; default: all")
    args = ap.parse_args()

    if not args.python:
        print("bench: no python3.13 found (use --python)", file=sys.stderr)
        return 2
    if not os.access(args.obrix, os.X_OK):
        print(f"bench: obrix-run not found at {args.obrix} (use --obrix)", file=sys.stderr)
        return 2
    if shutil.which("taskset") is None:
        print("bench: taskset is required (util-linux)", file=sys.stderr)
        return 2

    if args.programs:
        files = []
        for name in args.programs:
            p = Path(name)
            if not p.is_file():
                p = PROGRAMS / (name if name.endswith(".py") else name + ".py")
            if not p.is_file():
                print(f"bench: no such program: {name}", file=sys.stderr)
                return 2
            files.append(p.resolve())
    else:
        files = sorted(PROGRAMS.glob("*.py"))

    # Benchmarks measure speed, not the sandbox's limits: lift them.
    lifted = ["--max-duration", "3600", "--max-memory", "8000000000", "--max-output", "1000000000"]
    interps = {"cpython": [args.python], "obrix": [args.obrix, *lifted, *args.obrix_arg]}
    if args.pypy and not args.no_pypy:
        interps["pypy"] = [args.pypy]

    print(f"pinned to CPU {args.cpu}, fastest of {args.runs} alternating runs")
    header = f"{'program':<26}{'cpython s':>10}{'obrix s':>10}{'ratio':>8}{'median':>8}"
    if "pypy" in interps:
        header += f"{'pypy s':>10}"
    header += f"{'cpy MiB':>9}{'obrix MiB':>10}  notes"
    print(header)

    ratios = []
    median_ratios = []
    mismatches = []
    for prog in files:
        notes = []
        workspace = wants_workspace(prog)
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            ref_cmd, ref_cwd = with_workspace("cpython", [args.python], prog, workspace, a)
            ob_cmd, ob_cwd = with_workspace("obrix", interps["obrix"], prog, workspace, b)
            rc_ref, out_ref = output_of(ref_cmd, args.timeout, ref_cwd)
            rc_ob, out_ob = output_of(ob_cmd, args.timeout, ob_cwd)
        if rc_ob == rc_ref and out_ob != out_ref:
            mismatches.append(f"{prog.name}: {first_diff(out_ref, out_ob)}")
            notes.append("OUTPUT DIFFERS")
        best: dict[str, float | None] = {k: None for k in interps}
        times: dict[str, list[float]] = {k: [] for k in interps}
        peak: dict[str, int | None] = {k: None for k in interps}
        failed: dict[str, str] = {}
        for _ in range(max(1, args.runs)):
            for name, cmd in interps.items():
                if name in failed:
                    continue
                with tempfile.TemporaryDirectory() as folder:
                    run_cmd, cwd = with_workspace(name, cmd, prog, workspace, folder)
                    t, rss, err = timed_run(run_cmd, args.cpu, args.timeout, cwd)
                if rss is not None:
                    peak[name] = max(peak[name] or 0, rss)
                if t is None:
                    failed[name] = err
                    continue
                times[name].append(t)
                if best[name] is None or t < best[name]:
                    best[name] = t
        for name, err in failed.items():
            notes.append(f"{name} {err}")
        cpy, ob = best["cpython"], best["obrix"]
        ratio = ob / cpy if cpy and ob else None
        if ratio:
            ratios.append(ratio)
        med = None
        if ratio and "obrix" not in failed and "cpython" not in failed:
            med = statistics.median(times["obrix"]) / statistics.median(times["cpython"])
            median_ratios.append(med)
        fmt = lambda v: f"{v:10.3f}" if v is not None else f"{'-':>10}"
        line = f"{prog.stem:<26}{fmt(cpy)}{fmt(ob)}" + (f"{ratio:7.2f}x" if ratio else f"{'-':>8}")
        line += f"{med:7.2f}x" if med else f"{'-':>8}"
        if "pypy" in interps:
            line += fmt(best["pypy"])
        mib = lambda v, w: f"{v / 1024:{w}.1f}" if v is not None else f"{'-':>{w}}"
        line += f"{mib(peak['cpython'], 9)}{mib(peak['obrix'], 10)}  " + "; ".join(notes)
        print(line, flush=True)

    for values, which in ((ratios, "fastest runs"), (median_ratios, "median runs")):
        if values:
            geo = math.exp(sum(math.log(r) for r in values) / len(values))
            print(f"geometric mean obrix/cpython over {len(values)} programs: {geo:.2f}x ({which})")
    if mismatches:
        print("\noutput mismatches (checked once per program):")
        for m in mismatches:
            print("  " + m)
    return 0


if __name__ == "__main__":
    sys.exit(main())
