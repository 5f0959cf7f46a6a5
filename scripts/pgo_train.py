#!/usr/bin/env python3
"""Runs the training programs with an instrumented obrix-run, so the real
build can be optimised for the paths they take (profile-guided
optimisation, see cmake/pgo.cmake).

The programs are the conformance suite's: they cover the language broadly
rather than the benchmarks' shapes. A program that fails still counts (its
counts are written at exit); only a runner that cannot start is an error.
"""
import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import tempfile


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--obrix", required=True, help="the instrumented obrix-run")
    ap.add_argument("--data", required=True, help="the folder its counts are written to")
    ap.add_argument("--stamp", required=True, help="touched when the counts are complete")
    # The build's own parallelism, when the caller set one.
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 2))
    ap.add_argument("folders", nargs="+", help="folders of programs (searched one level deep)")
    args = ap.parse_args()

    data = pathlib.Path(args.data)
    data.mkdir(parents=True, exist_ok=True)
    # Counts from an earlier build of other sources would be merged with
    # these (or refused by the compiler): start from nothing.
    for old in data.glob("*.gcda"):
        old.unlink()
    programs = sorted(p for folder in args.folders for p in pathlib.Path(folder).glob("*/*.py"))
    if not programs:
        print("pgo: no training programs found", file=sys.stderr)
        return 1

    def run(program: pathlib.Path) -> None:
        # Each in its own scratch folder: a program may write files.
        with tempfile.TemporaryDirectory() as scratch:
            try:
                subprocess.run(
                    [args.obrix, "--max-duration", "20", "--max-memory", "1000000000", str(program)],
                    cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    timeout=120, check=False)
            except subprocess.TimeoutExpired:
                pass

    # The counts of concurrent runs are merged under a file lock at exit.
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        list(pool.map(run, programs))
    if not any(data.glob("*.gcda")):
        print(f"pgo: the training runs wrote no counts to {data}", file=sys.stderr)
        return 1
    pathlib.Path(args.stamp).touch()
    print(f"pgo: {len(programs)} training programs run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
