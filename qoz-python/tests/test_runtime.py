"""Runtime.open and the runtime calls, against temporary workspaces."""

import os
import pathlib
import shutil
import tempfile
import threading
import time
import unittest

from qoz import _native
from qoz._native import (ExecutionBudget, QozExecutionError, QozStateError, ReceiptDetail, RunMode, RunRequest,
                         Runtime)

WORKER = os.environ.get("QOZ_TEST_WORKER", "")
HAVE_WORKER = bool(WORKER) and os.path.isfile(WORKER)
# A scripted stand-in for the worker: it answers every run with the result
# None, so the runtime calls can be driven without the real interpreter.
FAKE_WORKER = os.environ.get("QOZ_TEST_FAKE_WORKER", "")
HAVE_FAKE_WORKER = bool(FAKE_WORKER) and os.path.isfile(FAKE_WORKER)


def notes(exc):
    return getattr(exc, "__notes__", [])


def runtime_linked():
    with tempfile.TemporaryDirectory() as ws:
        try:
            Runtime.open(ws, data_directory=ws)
        except ValueError:
            return True
        except _native.QozInternalError as e:
            return "not part of this build" not in str(e)
    return True


class OpenArgumentTest(unittest.TestCase):
    """Argument errors come before any native work."""

    def test_argument_errors(self):
        with tempfile.TemporaryDirectory() as ws:
            cases = [
                (lambda: Runtime.open(b"/tmp"), TypeError, "workspace"),
                (lambda: Runtime.open(ws, policy=None), TypeError, "policy"),
                (lambda: Runtime.open(ws, data_directory=3), TypeError, "data_directory"),
                (lambda: Runtime.open(ws, worker_path=b"w"), TypeError, "worker_path"),
            ]
            for make, exc, param in cases:
                with self.subTest(param=param):
                    with self.assertRaises(exc) as cm:
                        make()
                    self.assertEqual(notes(cm.exception), [f"while processing '{param}'"])
            for name in ("Balanced", "balanced ", 'str"ict\n'):
                with self.subTest(policy=name):
                    with self.assertRaises(ValueError) as cm:
                        Runtime.open(ws, policy=name)
                    quoted = '"' + name.replace('"', '\\"').replace("\n", "\\n") + '"'
                    self.assertEqual(
                        str(cm.exception),
                        f"unknown policy profile {quoted}; expected balanced, strict, or paranoid")
            self.assertEqual(os.listdir(ws), [])
            with self.assertRaises(TypeError):
                Runtime.open()

    def test_paths_with_a_nul_byte_are_refused(self):
        # Cut at the NUL, the path would name another folder.
        with tempfile.TemporaryDirectory() as root:
            victim = os.path.join(root, "victim")
            os.mkdir(victim)
            ws = os.path.join(root, "ws")
            os.mkdir(ws)
            cases = [
                ("workspace", lambda p: Runtime.open(p), victim + "\0/../elsewhere"),
                ("workspace", lambda p: Runtime.open(pathlib.Path(p)), victim + "\0"),
                ("data_directory", lambda p: Runtime.open(ws, data_directory=p), victim + "\0/data"),
                ("worker_path", lambda p: Runtime.open(ws, worker_path=p), (WORKER or "/bin/true") + "\0x"),
            ]
            for param, call, path in cases:
                with self.subTest(param=param, path=path):
                    with self.assertRaises(ValueError) as cm:
                        call(path)
                    self.assertEqual(str(cm.exception), "embedded null byte")
                    self.assertEqual(notes(cm.exception), [f"while processing '{param}'"])
            self.assertEqual(os.listdir(victim), [])
            self.assertEqual(os.listdir(ws), [])


@unittest.skipUnless(runtime_linked(), "the runtime core is not part of this build")
class OpenOverlapTest(unittest.TestCase):
    def test_data_directory_inside_workspace_refused(self):
        with tempfile.TemporaryDirectory() as ws:
            for data in (ws, os.path.join(ws, "inner")):
                with self.subTest(data=data):
                    with self.assertRaises(ValueError) as cm:
                        Runtime.open(pathlib.Path(ws), data_directory=data, worker_path=WORKER or "qoz-obrix-worker")
                    self.assertIn("must be disjoint from workspace", str(cm.exception))
                    self.assertNotIsInstance(cm.exception, _native.QozRuntimeError)
            self.assertEqual(os.listdir(ws), [])


@unittest.skipUnless(HAVE_FAKE_WORKER and runtime_linked(), "no runtime core or stand-in worker in this build")
class ServedRuntimeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.tmp.name)
        worker = root / "bin" / "worker"
        worker.parent.mkdir()
        shutil.copy(FAKE_WORKER, worker)
        worker.with_name("worker.script").write_text("serve\n")
        self.ws = root / "ws"
        self.ws.mkdir()
        (self.ws / "notes.txt").write_text("hello\n")
        self.rt = Runtime.open(self.ws, worker_path=worker)

    def tearDown(self):
        del self.rt
        self.tmp.cleanup()

    def test_open_creates_runtime_directory(self):
        self.assertEqual(repr(self.rt), "Runtime(engine='cpp', startup_recovered=0)")
        self.assertTrue((self.ws / ".qoz-runtime" / "data").is_dir())

    def test_preview_receipt(self):
        r = self.rt.preview(RunRequest("None", mode=RunMode.AUTO, detail=ReceiptDetail.FULL))
        self.assertEqual((r.state, r.decision, r.committed, r.result, r.changes, r.changed_paths),
                         ("auto_approved", "auto_approved", False, None, [], 0))
        self.assertEqual((r.commit_operations, r.verified_paths, r.deny_reason, r.risk_flags), (None, None, None, []))
        self.assertEqual(len(r.transaction), 64)
        self.assertEqual(r.transaction, r.transaction.lower())
        self.assertEqual(list(r.timings_ns()), ["bind_and_store", "commit", "diff", "execute", "policy", "snapshot",
                                                "total"])
        for name in ("state", "result", "changes", "total_ns"):
            with self.subTest(name=name), self.assertRaises(AttributeError):
                setattr(r, name, 1)
        self.assertIs(r.result, r.result)
        self.assertIsNot(r.changes, r.changes)
        self.assertEqual(r.result_repr, "None")
        self.assertTrue(self.rt.discard_preview(r.transaction))
        self.assertFalse(self.rt.discard_preview(r.transaction.upper()))

    def test_auto_run_commits(self):
        r = self.rt.run(RunRequest("None", mode=RunMode.AUTO))
        self.assertEqual((r.state, r.committed), ("committed", True))
        self.assertIsInstance(r.commit_operations, int)
        self.assertIsInstance(r.verified_paths, int)

    def test_threads_share_one_runtime(self):
        errors, receipts = [], []

        def work():
            try:
                for _ in range(5):
                    receipts.append(self.rt.preview(RunRequest("None")).state)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(receipts, ["auto_approved"] * 20)

    def test_errors(self):
        with self.assertRaises(QozExecutionError):
            self.rt.run(RunRequest("x" * 20, budget=ExecutionBudget(max_program_bytes=10)))
        with self.assertRaises(QozStateError):
            self.rt.approve("0" * 64, "alice", 1_700_000_000_000, 1_700_000_060_000)
        report = self.rt.recover()
        self.assertEqual((report.finalized_commits, report.rolled_back, report.cleaned, report.orphaned,
                          report.conflicts), (0, 0, 0, 0, []))
        with self.assertRaises(AttributeError):
            report.cleaned = 3

    def test_transaction_argument_errors(self):
        good = "0" * 64
        cases = [
            (lambda: self.rt.commit("0" * 63, 1), ValueError, "transaction",
             "digest must be 64 hexadecimal bytes, got 63"),
            (lambda: self.rt.commit("0" * 66, 1), ValueError, "transaction",
             "digest must be 64 hexadecimal bytes, got 66"),
            (lambda: self.rt.discard_preview("0" * 10 + "g" + "0" * 53), ValueError, "transaction",
             "digest contains non-hexadecimal byte at index 10"),
            (lambda: self.rt.approve("\u00e9" * 32, "p", 1, 2), ValueError, "transaction",
             "digest contains non-hexadecimal byte at index 0"),
            (lambda: self.rt.commit(good, -1), OverflowError, "now_unix_ms", None),
            (lambda: self.rt.approve(good, 5, 1, 2), TypeError, "principal", None),
            (lambda: self.rt.run("print(1)"), TypeError, "request",
             "'str' object is not an instance of 'RunRequest'"),
        ]
        for make, exc, param, text in cases:
            with self.subTest(param=param, text=text):
                with self.assertRaises(exc) as cm:
                    make()
                self.assertEqual(notes(cm.exception), [f"while processing '{param}'"])
                if text:
                    self.assertEqual(str(cm.exception), text)
        self.assertFalse(self.rt.discard_preview(good))


@unittest.skipUnless(HAVE_WORKER and runtime_linked(), "no worker executable in this build")
class RuntimeCallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ws = pathlib.Path(self.tmp.name)
        (self.ws / "notes.txt").write_text("hello\n")
        self.rt = Runtime.open(self.ws, worker_path=WORKER)

    def tearDown(self):
        del self.rt
        self.tmp.cleanup()

    def test_repr(self):
        self.assertEqual(repr(self.rt), "Runtime(engine='cpp', startup_recovered=0)")

    def test_auto_run_reads_writes_and_commits(self):
        code = (
            "text = open('/workspace/notes.txt').read()\n"
            "open('/workspace/out.txt', 'w').write(text.upper())\n"
            "print('done')\n"
            "len(text)\n"
        )
        r = self.rt.run(RunRequest(code, mode=RunMode.AUTO, detail=ReceiptDetail.FULL))
        self.assertEqual((r.state, r.decision, r.committed), ("committed", "auto_approved", True))
        self.assertEqual(r.result, 6)
        self.assertEqual(r.stdout, "done\n")
        self.assertEqual(r.changes, [("out.txt", "create")])
        self.assertEqual(r.changed_paths, 1)
        self.assertIsInstance(r.commit_operations, int)
        self.assertEqual((self.ws / "out.txt").read_text(), "HELLO\n")
        self.assertEqual(len(r.transaction), 64)
        self.assertEqual(list(r.timings_ns()), ["bind_and_store", "commit", "diff", "execute", "policy", "snapshot",
                                                "total"])
        self.assertEqual(repr(r), f"Receipt(transaction='{r.transaction}', state='committed', "
                                  f"decision='auto_approved', changed_paths=1)")

    def test_appends_commit_the_whole_content(self):
        # Files reopened for each line and one kept open, past 16 KiB, with a
        # read between the appends.
        code = (
            "block = 'z' * 1023 + '\\n'\n"
            "for i in range(24):\n"
            "    with open('log.txt', 'a') as f:\n"
            "        f.write(block)\n"
            "    if i == 11:\n"
            "        half = open('log.txt').read()\n"
            "with open('notes.txt', 'a') as f:\n"
            "    for i in range(24):\n"
            "        f.write(str(i) + block)\n"
            "len(half)\n"
        )
        r = self.rt.run(RunRequest(code, mode=RunMode.AUTO, detail=ReceiptDetail.FULL))
        self.assertEqual(r.result, 12 * 1024)
        self.assertEqual(r.changes, [("log.txt", "create"), ("notes.txt", "modify")])
        block = "z" * 1023 + "\n"
        self.assertEqual((self.ws / "log.txt").read_text(), block * 24)
        self.assertEqual((self.ws / "notes.txt").read_text(), "hello\n" + "".join(f"{i}{block}" for i in range(24)))

    def test_gathered_tasks_read_and_write_the_workspace(self):
        code = (
            "import asyncio, os\n"
            "async def copy(src, dst):\n"
            "    text = open(src).read()\n"
            "    open(dst, 'w').write(text.upper())\n"
            "    return dst\n"
            "async def main():\n"
            "    done = await asyncio.gather(copy('notes.txt', 'a.txt'), copy('notes.txt', 'b.txt'))\n"
            "    return done, sorted(os.listdir('.')), os.environ['HOME']\n"
            "asyncio.run(main())\n"
        )
        r = self.rt.run(RunRequest(code, mode=RunMode.AUTO, detail=ReceiptDetail.FULL))
        self.assertEqual(r.result, (["a.txt", "b.txt"], ["a.txt", "b.txt", "notes.txt"], "/home/qoz"))
        self.assertEqual(r.changes, [("a.txt", "create"), ("b.txt", "create")])
        self.assertEqual((self.ws / "b.txt").read_text(), "HELLO\n")

    def test_receipt_is_read_only(self):
        r = self.rt.preview(RunRequest("'abc'", detail=ReceiptDetail.COMPACT))
        for name in ("state", "result", "changes", "stdout", "total_ns"):
            with self.subTest(name=name), self.assertRaises(AttributeError):
                setattr(r, name, 1)
        self.assertIs(r.result, r.result)
        self.assertIsNot(r.changes, r.changes)
        self.assertEqual(r.result_repr, "'abc'")
        self.assertIsNot(r.result_repr, r.result_repr)
        report = self.rt.recover()
        self.assertEqual((report.finalized_commits, report.rolled_back, report.cleaned, report.orphaned,
                          report.conflicts), (0, 0, 0, 0, []))
        with self.assertRaises(AttributeError):
            report.cleaned = 3

    def test_preview_approve_commit(self):
        code = "import os\nos.remove('/workspace/notes.txt')\nopen('/workspace/new.txt', 'w').write('x')\n"
        r = self.rt.preview(RunRequest(code, mode=RunMode.AUTO, detail=ReceiptDetail.COMPACT))
        self.assertEqual(r.state, "pending_approval")
        self.assertIn("deletion", r.risk_flags)
        self.assertEqual((r.changes, r.changed_paths), ([], 2))
        self.assertTrue((self.ws / "notes.txt").exists())
        now = int(time.time() * 1000)
        with self.assertRaises(QozStateError):
            self.rt.approve(r.transaction, "alice", now, now)
        self.assertEqual(self.rt.approve(r.transaction, "alice", now - 1000, now + 60_000), "approved")
        with self.assertRaises(QozStateError):
            self.rt.approve(r.transaction, "alice", now - 1000, now + 60_000)
        c = self.rt.commit(r.transaction.upper(), now)
        self.assertEqual((c.state, c.committed, c.transaction), ("committed", True, r.transaction))
        self.assertFalse((self.ws / "notes.txt").exists())
        self.assertEqual((self.ws / "new.txt").read_text(), "x")
        with self.assertRaises(QozStateError):
            self.rt.commit(r.transaction, now)

    def test_links_leaving_the_workspace(self):
        # Nothing is found beneath a link that leads out, and the run commits;
        # moving such a link is refused before anything is stored or approved.
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        (pathlib.Path(outside.name) / "secret.txt").write_text("secret")
        (self.ws / "linkdir").symlink_to(outside.name, target_is_directory=True)
        (self.ws / "link.txt").symlink_to(pathlib.Path(outside.name) / "secret.txt")
        code = ("import os\nfrom pathlib import Path\n"
                "print(Path('/workspace/linkdir/secret.txt').exists(), Path('/workspace/linkdir/x').is_file())\n"
                "open('/workspace/out.txt', 'w').write('ok')\n")
        r = self.rt.run(RunRequest(code, mode=RunMode.AUTO))
        self.assertEqual((r.state, r.stdout), ("committed", "False False\n"))
        for mode in (RunMode.PREVIEW, RunMode.AUTO):
            with self.subTest(mode=mode), self.assertRaises(_native.QozRuntimeError) as cm:
                self.rt.run(RunRequest("import os\nos.rename('/workspace/link.txt', '/workspace/moved.txt')\n", mode=mode))
            self.assertEqual(str(cm.exception), "validate symlink target at moved.txt: virtual path must be relative")
        self.assertTrue((self.ws / "link.txt").is_symlink())
        self.assertFalse((self.ws / "moved.txt").is_symlink())

    def test_uncaught_exception(self):
        code = "def f():\n    raise ValueError('boom')\nf()\n"
        with self.assertRaises(QozExecutionError) as cm:
            self.rt.run(RunRequest(code))
        text = str(cm.exception)
        self.assertIn("Traceback", text)
        self.assertIn("ValueError: boom", text)
        with self.assertRaises(QozExecutionError):
            self.rt.run(RunRequest("x" * 20, budget=ExecutionBudget(max_program_bytes=10)))

    def test_result_values(self):
        code = (
            "from dataclasses import dataclass\n"
            "@dataclass\nclass P:\n    x: int\n"
            "[1, 2**80, 1.5, 'a', b'b', (1,), {'k': [None, True]}, {3}, frozenset([4]), P(1)]\n"
        )
        r = self.rt.preview(RunRequest(code))
        values = r.result
        self.assertEqual(values[:9], [1, 2**80, 1.5, "a", b"b", (1,), {"k": [None, True]}, {3}, frozenset([4])])
        # A dataclass defined by the program has no structural form outside
        # the run: it arrives as its repr text.
        self.assertEqual(values[9], "P(x=1)")

    def test_host_appends_during_commits_are_never_lost(self):
        # Another party appends to the file the runs replace, by path, while
        # they run and commit: each run is committed (later appends land on
        # top of it) or stale (nothing applied, the appends kept). No
        # appended line is lost and nothing is left for a recovery.
        log = self.ws / "log.txt"
        log.write_text("start\n")
        stop = threading.Event()
        written = []

        def appender():
            while not stop.is_set():
                line = f"host {len(written)}"
                with open(log, "a") as f:
                    f.write(line + "\n")
                written.append(line)
                time.sleep(0.1)

        t = threading.Thread(target=appender)
        t.start()
        outcomes = []
        try:
            for n in range(20):
                try:
                    self.rt.run(RunRequest(f"open('/workspace/log.txt', 'a').write('prog {n}\\n')\n", mode=RunMode.AUTO))
                    outcomes.append("committed")
                except _native.QozStaleError:
                    outcomes.append("stale")
        finally:
            stop.set()
            t.join()
        lines = log.read_text().splitlines()
        self.assertEqual([w for w in written if w not in lines], [])
        self.assertEqual(lines[0], "start")
        self.assertEqual(len(outcomes), 20)
        self.assertEqual(sorted(l for l in lines if l.startswith("prog")),
                         sorted(f"prog {n}" for n, o in enumerate(outcomes) if o == "committed"))
        self.assertEqual(list((self.ws / ".qoz-runtime" / "transactions").iterdir()), [])


if __name__ == "__main__":
    unittest.main()
