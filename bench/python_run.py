"""Runtime.run of a trivial program measured from Python, next to the core's
own figure (the receipt's total_ns): the difference is what the Python layer
and the call around the core add.

    PYTHONPATH=build/release/python python3.13 bench/python_run.py [--calls N] [--worker PATH]
"""

import argparse
import os
import statistics
import tempfile
import time

from qoz import RunRequest, Runtime


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--worker", default=os.environ.get("QOZ_OBRIX_WORKER"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as ws:
        runtime = Runtime.open(ws, worker_path=args.worker) if args.worker else Runtime.open(ws)
        request = RunRequest("1 + 1")
        for _ in range(20):  # warm the worker pool and the caches
            runtime.preview(request)
        wall, core = [], []
        for _ in range(args.calls):
            start = time.perf_counter_ns()
            receipt = runtime.run(request)
            wall.append(time.perf_counter_ns() - start)
            core.append(receipt.total_ns)
        extra = [w - c for w, c in zip(wall, core)]
        print(f"Runtime.run of a trivial program, {args.calls} calls (microseconds)")
        print(f"{'':>22} {'p50':>10} {'p99':>10} {'mean':>10}")
        for name, values in (("Python call (wall)", wall), ("core (total_ns)", core), ("Python layer adds", extra)):
            print(f"{name:>22} {percentile(values, 50) / 1000:>10.1f} {percentile(values, 99) / 1000:>10.1f} "
                  f"{statistics.mean(values) / 1000:>10.1f}")


if __name__ == "__main__":
    main()
