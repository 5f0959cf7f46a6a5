"""Errors a first program meets name what to fix: the path, the argument and
its unit, the budget field."""

import os
import pathlib
import tempfile
import time
import unittest

from qoz._native import (ExecutionBudget, QozExecutionError, QozRuntimeError, RunMode, RunRequest, Runtime)

WORKER = os.environ.get("QOZ_TEST_WORKER", "")
HAVE_WORKER = bool(WORKER) and os.path.isfile(WORKER)


def notes(exc):
    return getattr(exc, "__notes__", [])


def now_ms():
    return int(time.time() * 1000)


@unittest.skipUnless(HAVE_WORKER, "no worker executable in this build")
class ErrorGuidanceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ws = pathlib.Path(self.tmp.name) / "ws"
        self.ws.mkdir()
        (self.ws / "old.txt").write_text("old\n")
        self.rt = Runtime.open(self.ws, worker_path=WORKER)

    def tearDown(self):
        del self.rt
        self.tmp.cleanup()

    def test_missing_workspace_is_named(self):
        for data in (None, pathlib.Path(self.tmp.name) / "data"):
            missing = self.ws / "nope"
            with self.subTest(data=data), self.assertRaises(QozRuntimeError) as cm:
                Runtime.open(missing, data_directory=data, worker_path=WORKER)
            self.assertEqual(str(cm.exception),
                             f"canonicalize workspace capability: {missing}: No such file or directory (os error 2)")

    def pending(self):
        r = self.rt.run(RunRequest("import os\nos.remove('old.txt')\n", mode=RunMode.AUTO))
        self.assertEqual(r.state, "pending_approval")
        return r.transaction

    def test_time_arguments_name_the_argument_and_unit(self):
        tx = self.pending()
        t = now_ms()
        cases = [
            # (call, exception, parameter, message)
            (lambda: self.rt.approve(tx, "a", -1, t), OverflowError, "issued_at_unix_ms",
             "issued_at_unix_ms must be a time in milliseconds since the epoch, from 0 to 2**64 - 1; got -1"),
            (lambda: self.rt.approve(tx, "a", t, 2**64), OverflowError, "expires_at_unix_ms",
             "expires_at_unix_ms must be a time in milliseconds since the epoch, from 0 to 2**64 - 1; "
             f"got {2**64}"),
            (lambda: self.rt.commit(tx, -5), OverflowError, "now_unix_ms",
             "now_unix_ms must be a time in milliseconds since the epoch, from 0 to 2**64 - 1; got -5"),
            # A window in seconds would be bound and then expire at the
            # commit, losing the transaction: it is refused up front.
            (lambda: self.rt.approve(tx, "a", t // 1000, t // 1000 + 60), ValueError, "issued_at_unix_ms",
             f"issued_at_unix_ms must be in milliseconds since the epoch, not seconds: {t // 1000} is before "
             "1973-03-03 (use int(time.time() * 1000))"),
            (lambda: self.rt.approve(tx, "a", t, 99_999_999_999), ValueError, "expires_at_unix_ms",
             "expires_at_unix_ms must be in milliseconds since the epoch, not seconds: 99999999999 is before "
             "1973-03-03 (use int(time.time() * 1000))"),
        ]
        for call, exc, param, text in cases:
            with self.subTest(param=param, text=text), self.assertRaises(exc) as cm:
                call()
            self.assertEqual(str(cm.exception), text)
            self.assertEqual(notes(cm.exception), [f"while processing '{param}'"])
        # Nothing was bound: the transaction can still be approved and committed.
        self.assertEqual(self.rt.approve(tx, "a", 100_000_000_000, t + 60_000), "approved")
        self.assertEqual(self.rt.commit(tx, now_ms()).state, "committed")
        self.assertFalse((self.ws / "old.txt").exists())

    def test_oversized_io_call_names_the_budget_field(self):
        # One write past the per-call I/O budget is refused by the transport
        # before the service sees it; the note names the field to change.
        cases = [
            (None, 5_000_000, 4_194_304),
            (ExecutionBudget(max_io_call_bytes=100_000), 200_000, 100_000),
        ]
        for budget, size, cap in cases:
            for code in (f"open('big.txt', 'w').write('x' * {size})",
                         f"with open('big.bin', 'wb') as f:\n    f.write(b'x' * {size})\n"):
                with self.subTest(size=size, code=code), self.assertRaises(QozExecutionError) as cm:
                    self.rt.run(RunRequest(code, budget=budget))
                self.assertTrue(str(cm.exception).startswith("Obrix worker Transport failure: "), str(cm.exception))
                self.assertEqual(notes(cm.exception), [
                    f"one read or write of the program carried more than the budget's max_io_call_bytes ({cap} "
                    "bytes): write or read in smaller pieces, or raise ExecutionBudget(max_io_call_bytes=...)"])
        # A large print is the output budget's.
        with self.assertRaises(QozExecutionError) as cm:
            self.rt.run(RunRequest("print('x' * 5_000_000)"))
        self.assertIn("output bytes limit exceeded", str(cm.exception))
        self.assertEqual(notes(cm.exception), [
            "the run broke the budget's max_output_bytes (1048576); raise it with "
            "ExecutionBudget(max_output_bytes=...) if the program needs more"])
        # Within the budget the same program runs.
        r = self.rt.run(RunRequest("open('big.txt', 'w').write('x' * 5_000_000)",
                                   budget=ExecutionBudget(max_io_call_bytes=8_000_000)))
        self.assertEqual(r.result, 5_000_000)
        self.assertEqual(r.changed_paths, 1)

    def test_every_broken_budget_limit_names_its_field(self):
        (self.ws / "big.txt").write_text("y" * 300)
        (self.ws / "d").mkdir()
        for i in range(5):
            (self.ws / "d" / f"f{i}").write_text("")
        cases = [
            # (field, limit, program)
            ("max_program_bytes", 10, "x = 1  # longer than ten bytes"),
            ("max_os_calls", 2, "import os\nfor i in range(5):\n    os.listdir('.')\n"),
            ("max_read_bytes", 500, "for i in range(3):\n    open('big.txt').read()\n"),
            ("max_write_bytes", 500, "for i in range(3):\n    open('o.txt', 'w').write('z' * 300)\n"),
            ("max_io_call_bytes", 100, "open('big.txt').read()"),
            ("max_io_call_bytes", 100, "open('o.txt', 'w').write('z' * 200)"),
            ("max_path_bytes", 50, "open('p' * 60 + '.txt', 'w')"),
            ("max_directory_entries", 3, "import os\nos.listdir('d')"),
            ("max_output_bytes", 100, "print('x' * 200)"),
            ("max_result_bytes", 100, "'r' * 200"),
            ("max_exception_bytes", 300, "raise ValueError('e' * 400)"),
            ("max_duration_ms", 50, "while True:\n    pass\n"),
            ("max_memory_bytes", 10_000_000, "x = ['m' * 1000 for i in range(20000)]"),
        ]
        for field, limit, code in cases:
            with self.subTest(field=field, code=code), self.assertRaises(QozExecutionError) as cm:
                self.rt.run(RunRequest(code, budget=ExecutionBudget(**{field: limit})))
            self.assertEqual(notes(cm.exception), [
                f"the run broke the budget's {field} ({limit}); raise it with ExecutionBudget({field}=...) if the "
                "program needs more"], str(cm.exception))
        # The program's own errors get no note.
        for code in ("raise TimeoutError('time limit exceeded: soon')", "raise TimeoutError('time limit exceeded: 1s')",
                     "raise MemoryError('memory limit exceeded')",
                     "raise MemoryError('memory limit exceeded: 1 bytes > 7 bytes')", "1 / 0"):
            with self.subTest(code=code), self.assertRaises(QozExecutionError) as cm:
                self.rt.run(RunRequest(code))
            self.assertEqual(notes(cm.exception), [])


if __name__ == "__main__":
    unittest.main()
