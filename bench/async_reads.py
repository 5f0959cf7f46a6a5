"""Gathered host reads: one program gathers N small coroutines that each read
one file. Obrix runs it with obrix-run --workspace over a directory of N
files (every read an OS request served by the host); CPython 3.13 runs the
same program with asyncio over the same real files. Both are pinned to one
CPU and take turns; the fastest of the runs counts.

    python3.13 bench/async_reads.py [--files 1000] [--runs 7] [--cpu N]

Standard library only; timings never fail anything.
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO_ROOT / "scripts"))
import bench  # noqa: E402  (scripts/bench.py: the pinned, alternating runner)

PROGRAM = '''import asyncio

async def read(i):
    with open(f"data/f{i}.txt") as f:
        return f.read()

async def main():
    texts = await asyncio.gather(*[read(i) for i in range({n})])
    return sum(len(t) for t in texts)

print(asyncio.run(main()))
'''


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--obrix", default=str(REPO_ROOT / "build" / "release" / "obrix" / "obrix-run"))
    ap.add_argument("--python", default=bench.default_cpython())
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cpu", type=int, default=bench.default_cpu())
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="async-reads-") as ws:
        data = Path(ws) / "data"
        data.mkdir()
        for i in range(args.files):
            (data / f"f{i}.txt").write_text(f"file {i} contents\n")
        prog = Path(ws).parent / (Path(ws).name + "-prog.py")
        prog.write_text(PROGRAM.replace("{n}", str(args.files)))
        try:
            os.chdir(ws)
            lifted = ["--max-duration", "3600", "--max-memory", "8000000000", "--max-os-calls", "100000000"]
            interps = {"cpython": [args.python, str(prog)],
                       "obrix": [args.obrix, *lifted, "--workspace", ws, str(prog)]}
            outputs = {name: bench.output_of(cmd, 120) for name, cmd in interps.items()}
            if outputs["cpython"] != outputs["obrix"]:
                print(f"outputs differ: {outputs}", file=sys.stderr)
                return 1
            best = {name: None for name in interps}
            for _ in range(args.runs):
                for name, cmd in interps.items():
                    t, _, err = bench.timed_run(cmd, args.cpu, 120)
                    if t is None:
                        print(f"{name} failed: {err}", file=sys.stderr)
                        return 1
                    best[name] = t if best[name] is None else min(best[name], t)
        finally:
            os.chdir(REPO_ROOT)
            prog.unlink(missing_ok=True)
    print(f"{args.files} gathered coroutines, one file read each; pinned to CPU {args.cpu}, "
          f"fastest of {args.runs} alternating runs")
    print(f"cpython asyncio     {best['cpython'] * 1000:8.1f} ms")
    print(f"obrix --workspace   {best['obrix'] * 1000:8.1f} ms")
    print(f"ratio obrix/cpython {best['obrix'] / best['cpython']:8.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
