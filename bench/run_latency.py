"""Latency of Runtime.preview and Runtime.run (AUTO) through the real worker,
for a trivial program, a read of one 4 KiB file and a write of one file:
p50 and p99 of the Python call, the median of each stage the receipt
reports, what the Python layer adds, and the fsyncs one run issues.

    PYTHONPATH=build/release/python python3.13 bench/run_latency.py \
        [--runs N] [--worker PATH] [--cpu N] [--no-fsync]

Every run is a fresh transaction (the program text carries the run's
number), so nothing is answered from an earlier identical run; previews are
discarded after each timed call. fsyncs are counted with strace over a
child doing the same runs, minus a child that only opens the runtime and
warms up, divided by the number of runs. Timings never fail anything.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from qoz import ExecutionBudget, RunMode, RunRequest, Runtime

STAGES = ("snapshot", "execute", "diff", "policy", "bind_and_store", "commit")
SYNC_CALLS = "fsync,fdatasync,syncfs,sync_file_range,msync"

SCENARIOS = {
    "trivial": "1 + 1  # {n}",
    "read 4 KiB": "len(open('/workspace/data.bin', 'rb').read())  # {n}",
    "write one file": "open('/workspace/out.txt', 'w').write('{n}')",
}


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def prepare(ws):
    with open(os.path.join(ws, "data.bin"), "wb") as f:
        f.write(os.urandom(4096))
    with open(os.path.join(ws, "out.txt"), "w") as f:
        f.write("start")


def open_runtime(ws, worker):
    return Runtime.open(ws, worker_path=worker) if worker else Runtime.open(ws)


def one_run(runtime, mode, code):
    request = RunRequest(code, mode=RunMode.AUTO if mode == "run" else RunMode.PREVIEW,
                         budget=ExecutionBudget(max_duration_ms=10_000))
    start = time.perf_counter_ns()
    receipt = runtime.run(request) if mode == "run" else runtime.preview(request)
    wall = time.perf_counter_ns() - start
    if mode == "preview" and receipt.state == "auto_approved":
        runtime.discard_preview(receipt.transaction)
    return wall, receipt


def drive(ws, worker, mode, scenario, runs, warmup, offset=0):
    runtime = open_runtime(ws, worker)
    template = SCENARIOS[scenario]
    for i in range(warmup):
        one_run(runtime, mode, template.format(n=f"w{offset + i}"))
    walls, receipts = [], []
    for i in range(runs):
        wall, receipt = one_run(runtime, mode, template.format(n=offset + i))
        walls.append(wall)
        receipts.append(receipt)
    return walls, receipts


def child_main(args):
    drive(args.child_ws, args.worker, args.child_mode, args.child_scenario, args.runs, args.warmup, args.child_offset)


def count_syncs(worker, mode, scenario, runs, warmup, cpu):
    """fsync-family calls of `runs` runs: a traced child doing them, minus a
    traced child that only opens and warms up."""
    if not shutil.which("strace"):
        return None

    def traced(n, offset):
        with tempfile.TemporaryDirectory() as ws, tempfile.NamedTemporaryFile("r") as out:
            prepare(ws)
            cmd = ["strace", "-f", "-c", "-o", out.name, "-e", f"trace={SYNC_CALLS}",
                   sys.executable, __file__, "--child-ws", ws, "--child-mode", mode, "--child-scenario", scenario,
                   "--child-offset", str(offset), "--runs", str(n), "--warmup", str(warmup)]
            if worker:
                cmd += ["--worker", worker]
            if cpu is not None:
                cmd = ["taskset", "-c", str(cpu), *cmd]
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=os.environ)
            total = 0
            for line in out.read().splitlines():
                fields = line.split()
                if len(fields) >= 5 and fields[-1] in SYNC_CALLS.split(","):
                    total += int(fields[3])
            return total

    return (traced(runs, 0) - traced(0, 0)) / runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--worker", default=os.environ.get("QOZ_OBRIX_WORKER"))
    parser.add_argument("--cpu", type=int, default=None, help="pin to this CPU (taskset)")
    parser.add_argument("--fsync-runs", type=int, default=20)
    parser.add_argument("--no-fsync", action="store_true")
    parser.add_argument("--child-ws")
    parser.add_argument("--child-mode")
    parser.add_argument("--child-scenario")
    parser.add_argument("--child-offset", type=int, default=0)
    args = parser.parse_args()
    if args.child_ws:
        return child_main(args)
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})

    header = f"{'':<24}{'p50':>9}{'p99':>9}" + "".join(f"{s:>{len(s) + 2}}" for s in STAGES) + f"{'python':>9}{'fsyncs':>8}"
    print(f"Runtime.preview / Runtime.run (AUTO), {args.runs} runs each; microseconds (stages: medians)")
    print(header)
    for mode in ("preview", "run"):
        for scenario in SCENARIOS:
            with tempfile.TemporaryDirectory() as ws:
                prepare(ws)
                walls, receipts = drive(ws, args.worker, mode, scenario, args.runs, args.warmup)
            stage = {s: statistics.median(getattr(r, f"{s}_ns") for r in receipts) / 1000 for s in STAGES}
            python = statistics.median(w - r.total_ns for w, r in zip(walls, receipts)) / 1000
            syncs = None if args.no_fsync else count_syncs(args.worker, mode, scenario, args.fsync_runs,
                                                            args.warmup, args.cpu)
            label = f"{mode} {scenario}"
            print(f"{label:<24}{percentile(walls, 50) / 1000:>9.1f}{percentile(walls, 99) / 1000:>9.1f}"
                  + "".join(f"{stage[s]:>{len(s) + 2}.1f}" for s in STAGES)
                  + f"{python:>9.1f}" + (f"{syncs:>8.1f}" if syncs is not None else f"{'-':>8}"))
            states = {r.state for r in receipts}
            if mode == "run" and scenario == "write one file" and states != {"committed"}:
                print(f"    (states seen: {sorted(states)})")


if __name__ == "__main__":
    main()
