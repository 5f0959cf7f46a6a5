"""Quickstart: run a program against a scratch workspace, look at its
receipt and diff, then preview a risky change, approve it and commit it.

    python3.13 examples/quickstart.py [WORKSPACE]

Without an argument a temporary directory is used.
"""

import pathlib
import sys
import tempfile
import time

from qoz import ReceiptDetail, RunMode, RunRequest, Runtime


def show(title, receipt):
    print(f"== {title}")
    print(f"   {receipt!r}")
    print(f"   result={receipt.result_repr} stdout={receipt.stdout!r}")
    for path, kind in receipt.changes:
        print(f"   {kind:>15}  {path}")
    if receipt.risk_flags:
        print(f"   risk flags: {', '.join(receipt.risk_flags)}")


def main(workspace: pathlib.Path) -> None:
    (workspace / "todo.txt").write_text("buy milk\nwrite report\n")
    (workspace / "old.log").write_text("stale\n")
    runtime = Runtime.open(workspace)
    print(runtime)

    # A program that reads and writes files; the policy approves it on its
    # own, so AUTO mode commits at once.
    program = (
        "lines = open('/workspace/todo.txt').read().splitlines()\n"
        "open('/workspace/todo.md', 'w').write(''.join(f'- [ ] {l}\\n' for l in lines))\n"
        "print(f'{len(lines)} items')\n"
        "len(lines)\n"
    )
    receipt = runtime.run(RunRequest(program, mode=RunMode.AUTO, detail=ReceiptDetail.FULL))
    show("run", receipt)
    print((workspace / "todo.md").read_text(), end="")

    # A risky change (a deletion) waits for approval as a preview.
    risky = "import os\nos.remove('/workspace/old.log')\n"
    preview = runtime.preview(RunRequest(risky, intent="clean up logs", detail=ReceiptDetail.FULL))
    show("preview", preview)
    print(f"   old.log still there: {(workspace / 'old.log').exists()}")

    if preview.decision == "pending_approval":
        # An independent principal binds an expiring approval to exactly
        # this transaction; the commit checks it against the clock.
        now = int(time.time() * 1000)
        state = runtime.approve(preview.transaction, "alice@example.org", now, now + 60_000)
        print(f"== approve -> {state}")
    committed = runtime.commit(preview.transaction, int(time.time() * 1000))
    show("commit", committed)
    print(f"   old.log still there: {(workspace / 'old.log').exists()}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        target = pathlib.Path(sys.argv[1])
        target.mkdir(parents=True, exist_ok=True)
        main(target)
    else:
        with tempfile.TemporaryDirectory() as scratch:
            main(pathlib.Path(scratch))
