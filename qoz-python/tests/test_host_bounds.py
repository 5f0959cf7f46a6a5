"""What the host does for a program is bounded too, through Runtime.run and a
pooled worker: the OS-call service's work counts toward the run's time, a
time limit ends the program with its own TimeoutError (never the worker's
wall-clock kill), and no run can leave a tree deeper than the next
snapshot accepts."""

import pathlib
import tempfile
import time
import unittest

from qoz._native import ExecutionBudget, QozExecutionError, RunMode, RunRequest, Runtime

from test_runtime import HAVE_WORKER, WORKER, runtime_linked

DEPTH = 128  # the deepest directory a snapshot captures


def catching(body):
    """A program that runs `body` and ends with the text of its OSError."""
    return "import os\nr = None\ntry:\n" + "".join("    " + line + "\n" for line in body.splitlines()) + \
        "except OSError as e:\n    r = str(e)\nr\n"


@unittest.skipUnless(HAVE_WORKER and runtime_linked(), "no worker executable in this build")
class HostBoundsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ws = pathlib.Path(self.tmp.name) / "ws"
        self.ws.mkdir()
        self.rt = Runtime.open(self.ws, data_directory=pathlib.Path(self.tmp.name) / "data", worker_path=WORKER)
        self.rt.preview(RunRequest("None"))

    def tearDown(self):
        del self.rt
        self.tmp.cleanup()

    def tree(self):
        return sorted(p.relative_to(self.ws).as_posix() for p in self.ws.rglob("*")
                      if not p.relative_to(self.ws).as_posix().startswith(".qoz"))

    def test_no_run_creates_a_tree_later_snapshots_refuse(self):
        deep = "/".join(["q"] * (DEPTH + 1))
        top = "/".join(["q"] * DEPTH)
        # (program body, path the error names or None for success)
        cases = [
            (f"os.makedirs('/workspace/{deep}', exist_ok=True)", f"/workspace/{deep}"),
            (f"os.makedirs('/workspace/{top}', exist_ok=True)\nos.mkdir('/workspace/{deep}')",
             f"/workspace/{deep}"),
            # A directory moved deeper, whose own subtree would pass the depth.
            ("os.makedirs('/workspace/a/' + 'r/' * 100)\nos.makedirs('/workspace/b/' + 's/' * 30)\n"
             "os.rename('/workspace/b', '/workspace/a/' + 'r/' * 97 + 'b')", "/workspace/b"),
            # Moved shallower, or deeper but within the depth: allowed.
            ("os.makedirs('/workspace/c/' + 't/' * 120)\nos.rename('/workspace/c/' + 't/' * 60, '/workspace/u')",
             None),
            ("os.makedirs('/workspace/d/' + 'v/' * 50)\nos.makedirs('/workspace/e/' + 'w/' * 60)\n"
             "os.rename('/workspace/e', '/workspace/d/' + 'v/' * 50 + 'e')", None),
        ]
        for body, named in cases:
            with self.subTest(body=body[:60]):
                before = self.tree()
                r = self.rt.run(RunRequest(catching(body), mode=RunMode.AUTO))
                if named is None:
                    self.assertIsNone(r.result)
                    if r.state == "pending_approval":  # a rename asks a person
                        now = int(time.time() * 1000)
                        self.assertEqual(self.rt.approve(r.transaction, "alice", now - 1000, now + 60_000), "approved")
                        r = self.rt.commit(r.transaction, now)
                    self.assertTrue(r.committed, (r.state, r.decision, r.deny_reason, r.risk_flags))
                else:
                    self.assertEqual(r.result, f"[Errno 36] File name too long: '{named}'")
                # Whatever was committed, the next run's snapshot takes it.
                self.assertEqual(self.rt.run(RunRequest("1")).result, 1)
                if named is not None and "rename" not in body and "mkdir(" not in body:
                    self.assertEqual(self.tree(), before)
        # The full depth itself is fine.
        self.assertTrue((self.ws / "/".join(["q"] * DEPTH)).is_dir())

    def test_deep_makedirs_is_refused_before_any_work(self):
        # A path within the path-length limit but thousands of levels deep.
        body = "os.makedirs('/workspace/' + 'z/' * 8000)"
        r = self.rt.run(RunRequest(catching(body), mode=RunMode.AUTO, budget=ExecutionBudget(max_duration_ms=1000)))
        self.assertEqual(r.result, "[Errno 36] File name too long: '/workspace/" + "z/" * 8000 + "'")
        self.assertEqual(self.tree(), [])

    def test_time_limit_ends_the_program_with_its_own_timeout(self):
        # Loops whose time goes mostly to the host's work for them: each must
        # end with the program's TimeoutError, not the worker's wall-clock
        # kill, and the runtime serves the next run.
        deep = "'/workspace/m/' + 'n/' * 120"
        cases = [
            "while True:\n    pass\n",
            "from pathlib import Path\nwhile True:\n    Path('/workspace/nothing').exists()\n",
            f"import os\nos.makedirs({deep})\nwhile True:\n    os.rename('/workspace/m', '/workspace/k')\n"
            "    os.rename('/workspace/k', '/workspace/m')\n",
            f"import os\nfrom pathlib import Path\nwhile True:\n    os.makedirs({deep}, exist_ok=True)\n"
            f"    Path({deep}).is_dir()\n",
            "from pathlib import Path\nPath('/workspace/f').write_text('x' * 100_000)\n"
            "while True:\n    Path('/workspace/f').read_text()\n",
        ]
        budget = ExecutionBudget(max_duration_ms=500, max_os_calls=10_000_000, max_read_bytes=2**40)
        for code in cases:
            with self.subTest(code=code):
                with self.assertRaises(QozExecutionError) as cm:
                    self.rt.run(RunRequest(code, mode=RunMode.AUTO, budget=budget))
                text = str(cm.exception)
                self.assertIn("TimeoutError", text)
                self.assertNotIn("worker", text.lower())
                self.assertEqual(self.rt.run(RunRequest("2")).result, 2)
        self.assertEqual(self.tree(), [])


if __name__ == "__main__":
    unittest.main()
