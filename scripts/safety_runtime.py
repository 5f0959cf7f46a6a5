#!/usr/bin/env python3
"""Runs one safety program through the product path: qoz._native's
Runtime.run (AUTO) with the real worker, over a workspace. It behaves like
obrix-run for scripts/safety.py: the program's output on stdout; a failed
run's message on stderr (its last line is the exception line) and status 1.

After the program, a follow-up run must succeed on the same runtime (the
worker pool and the workspace stay usable): otherwise status 3.

    safety_runtime.py --worker PATH [obrix-run options] FILE

Options as obrix-run takes them (--max-duration, --max-memory,
--max-recursion, --max-output, --max-os-calls, --max-read-bytes,
--max-write-bytes, --max-io-call-bytes, --max-path-bytes,
--max-directory-entries, --workspace DIR), --concurrent N to start the program
N times at once (every run must end the same way), and --commit-pending
to approve and commit a run that waits for approval. "__OUTSIDE__"
in the program stands for --outside, the host folder beside the workspace.
"""

import argparse
import os
import re
import sys
import tempfile
import threading
import time

from qoz import ExecutionBudget, QozExecutionError, QozRuntimeError, RunMode, RunRequest, Runtime


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", required=True)
    ap.add_argument("--max-duration", type=float, default=1.0)
    ap.add_argument("--max-memory", type=int)
    ap.add_argument("--max-recursion", type=int)
    ap.add_argument("--max-output", type=int)
    ap.add_argument("--max-os-calls", type=int)
    ap.add_argument("--max-read-bytes", type=int)
    ap.add_argument("--max-write-bytes", type=int)
    ap.add_argument("--max-io-call-bytes", type=int)
    ap.add_argument("--max-path-bytes", type=int)
    ap.add_argument("--max-directory-entries", type=int)
    ap.add_argument("--workspace")
    ap.add_argument("--outside", default="")
    ap.add_argument("--concurrent", type=int, default=1)
    ap.add_argument("--diff", action="store_true")
    ap.add_argument("--commit-pending", action="store_true")
    ap.add_argument("program")
    args = ap.parse_args()

    code = open(args.program, encoding="utf-8").read().replace("__OUTSIDE__", args.outside)
    budget = ExecutionBudget(max_duration_ms=int(args.max_duration * 1000), max_memory_bytes=args.max_memory,
                             max_recursion_depth=args.max_recursion, max_output_bytes=args.max_output,
                             max_os_calls=args.max_os_calls, max_read_bytes=args.max_read_bytes,
                             max_write_bytes=args.max_write_bytes, max_io_call_bytes=args.max_io_call_bytes,
                             max_path_bytes=args.max_path_bytes, max_directory_entries=args.max_directory_entries)
    workspace = args.workspace or tempfile.mkdtemp(prefix="workspace-", dir=os.getcwd())
    runtime = Runtime.open(workspace, worker_path=args.worker)

    outcomes = [None] * args.concurrent

    def run(i):
        try:
            receipt = runtime.run(RunRequest(code, mode=RunMode.AUTO, budget=budget))
            if args.commit_pending and receipt.state == "pending_approval":
                now = int(time.time() * 1000)
                runtime.approve(receipt.transaction, "safety-suite", now - 1000, now + 60_000)
                receipt = runtime.commit(receipt.transaction, now)
            outcomes[i] = ("ok", receipt.stdout, receipt.state)
        except QozRuntimeError as e:
            outcomes[i] = ("error", type(e).__name__, str(e))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(args.concurrent)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    def ending(o):
        # How a run ended, measured figures left out ("1.02s > 1s").
        return o[:2] + ((re.sub(r"[0-9.]+", "N", o[2].splitlines()[-1]),) if o[0] == "error" else ())

    status = 0
    first = outcomes[0]
    if any(ending(o) != ending(first) for o in outcomes):
        print("concurrent runs ended differently: " + repr(sorted({ending(o) for o in outcomes})), file=sys.stderr)
        status = 2
    elif first[0] == "ok":
        sys.stdout.write(first[1])
        print(f"state: {first[2]}", file=sys.stderr)
    else:
        print(first[2], file=sys.stderr)
        status = 1 if first[1] == QozExecutionError.__name__ else 2

    try:
        follow = runtime.run(RunRequest("40 + 2", mode=RunMode.AUTO))
        if follow.result != 42:
            raise RuntimeError(f"follow-up run gave {follow.result!r}")
    except Exception as e:  # noqa: BLE001 - any failure here is the finding
        print(f"follow-up run failed: {type(e).__name__}: {e}", file=sys.stderr)
        return 3
    sys.stdout.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
