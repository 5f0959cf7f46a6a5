"""The run budgets through Runtime.run and a pooled worker: each limit ends
its run with the execution error naming it, nothing reaches the
workspace, and the next run on the same runtime succeeds."""

import os
import pathlib
import tempfile
import unittest

from qoz._native import ExecutionBudget, QozExecutionError, RunMode, RunRequest, Runtime

from test_runtime import HAVE_WORKER, WORKER, runtime_linked


@unittest.skipUnless(HAVE_WORKER and runtime_linked(), "no worker executable in this build")
class BudgetTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ws = pathlib.Path(self.tmp.name) / "ws"
        self.ws.mkdir()
        (self.ws / "data.bin").write_bytes(b"x" * 50_000)
        (self.ws / "many").mkdir()
        for i in range(20):
            (self.ws / "many" / f"f{i}.txt").write_text("x")
        self.before = sorted(p.relative_to(self.ws).as_posix() for p in self.ws.rglob("*"))
        self.rt = Runtime.open(self.ws, data_directory=pathlib.Path(self.tmp.name) / "data", worker_path=WORKER)
        # A run's wall-clock allowance starts before a fresh worker has
        # started up, which on a loaded sanitizer machine can take most of
        # a second: the limits under test run on a pooled worker.
        self.rt.preview(RunRequest("None"))

    def tearDown(self):
        del self.rt
        self.tmp.cleanup()

    def assert_refused(self, code, budget, message):
        with self.assertRaises(QozExecutionError) as cm:
            self.rt.run(RunRequest(code, mode=RunMode.AUTO, budget=budget))
        self.assertIn(message, str(cm.exception))
        # Nothing reached the workspace, and the runtime serves the next run.
        after = sorted(p.relative_to(self.ws).as_posix() for p in self.ws.rglob("*")
                       if not p.relative_to(self.ws).as_posix().startswith(".qoz"))
        self.assertEqual(after, self.before)
        self.assertEqual(self.rt.preview(RunRequest("len(open('/workspace/data.bin', 'rb').read())")).result, 50_000)

    def test_os_budgets(self):
        # Time enough that only the budget under test can end these runs on
        # a loaded machine: the host's own work serving the calls counts
        # toward the worker's wall-clock allowance.
        roomy = {"max_duration_ms": 10_000}
        cases = [
            ("import os\nwhile True:\n    os.listdir('/workspace/many')\n",
             ExecutionBudget(max_directory_entries=500, **roomy), "directory entries limit exceeded: 520 > 500"),
            ("while True:\n    open('/workspace/data.bin', 'rb').read()\n",
             ExecutionBudget(max_read_bytes=1_000_000, **roomy), "read bytes limit exceeded: 1050000 > 1000000"),
            ("f = open('/workspace/out.bin', 'wb')\nwhile True:\n    f.write(b'y' * 30000)\n",
             ExecutionBudget(max_write_bytes=200_000, **roomy), "write bytes limit exceeded: 210000 > 200000"),
            ("open('/workspace/' + 'd' * 5000, 'w')\n",
             ExecutionBudget(max_path_bytes=4096, **roomy), "path bytes limit exceeded: 5011 > 4096"),
            ("i = 0\nwhile True:\n    open(f'/workspace/f{i}.txt', 'w').write('x')\n    i += 1\n",
             ExecutionBudget(max_os_calls=3000, **roomy), "OS calls limit exceeded: 3001 > 3000"),
        ]
        for code, budget, message in cases:
            with self.subTest(message=message):
                self.assert_refused(code, budget, message)

    def test_time_and_memory_limits(self):
        # Native work that ticks the time check, in a loop so that it lasts
        # past the limit however fast the build; the memory cases get time
        # enough that only their budget can end them on a slow machine.
        roomy = {"max_duration_ms": 10_000}
        cases = [
            ("while True:\n    s = 'a'.center(5_000_000)\n", ExecutionBudget(max_duration_ms=300), "TimeoutError"),
            ("x = []\nwhile True:\n    x = [x]\n", ExecutionBudget(max_memory_bytes=16_000_000, **roomy), "MemoryError"),
            ("s = f'{0.5:.{200_000_000}f}'\n", ExecutionBudget(**roomy), "MemoryError"),
        ]
        for code, budget, message in cases:
            with self.subTest(message=message):
                self.assert_refused(code, budget, message)


if __name__ == "__main__":
    unittest.main()
