"""A runtime beside a busy host: pooled workers that die, forks, held previews
and their contents, leftovers of other processes, and a workspace that changes
while it is captured. Every case goes through the real worker."""

import gc
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from qoz._native import QozStaleError, RunMode, RunRequest, Runtime

WORKER = os.environ.get("QOZ_TEST_WORKER", "")
HAVE_WORKER = bool(WORKER) and os.path.isfile(WORKER)


def worker_children():
    """The pids of this process's live worker children."""
    me = os.getpid()
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == me and fields[0] != "Z" and comm.startswith("qoz-obrix"):
            out.append(int(entry))
    return sorted(out)


def blob_count(ws):
    root = pathlib.Path(ws) / ".qoz-runtime" / "data" / "blobs"
    return sum(1 for p in root.rglob("*") if p.is_file())


def in_other_process(code):
    """Runs `code` in a new interpreter with this module's imports."""
    prelude = "import os\nfrom qoz._native import RunMode, RunRequest, Runtime\n"
    done = subprocess.run([sys.executable, "-c", prelude + code], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"the other process failed:\n{done.stderr}")


def wait_child(pid, seconds):
    """The child's exit status, or None (after killing it) when it hangs."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.02)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


@unittest.skipUnless(HAVE_WORKER, "no worker executable in this build")
class WorkerPoolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ws = pathlib.Path(self.tmp.name) / "ws"
        self.ws.mkdir()
        self.rt = Runtime.open(self.ws, worker_path=WORKER)

    def tearDown(self):
        del self.rt
        gc.collect()
        self.tmp.cleanup()

    def test_a_worker_killed_while_idle_is_not_handed_out(self):
        for i in range(6):
            with self.subTest(round=i):
                self.assertEqual(self.rt.preview(RunRequest(f"{i} + 1")).result, i + 1)
                pooled = worker_children()
                self.assertEqual(len(pooled), 1)
                os.kill(pooled[0], signal.SIGKILL)
                # At once, before anything has seen the death.
                self.assertEqual(self.rt.preview(RunRequest(f"{i} * 3")).result, i * 3)
                self.assertNotIn(pooled[0], worker_children())

    def test_a_forked_child_leaves_the_parents_pool_alone(self):
        self.assertEqual(self.rt.preview(RunRequest("1")).result, 1)
        pooled = worker_children()
        self.assertEqual(len(pooled), 1)
        other = pathlib.Path(self.tmp.name) / "child-ws"
        other.mkdir()
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                own = Runtime.open(other, worker_path=WORKER)
                ok = own.run(RunRequest("open('/workspace/c.txt', 'w').write('c')", mode=RunMode.AUTO)).committed
                # The inherited runtime still runs, on a worker of the child's own.
                ok = ok and self.rt.preview(RunRequest("2 + 2")).result == 4
                del own
                del self.rt
                gc.collect()
                code = 0 if ok else 3
            finally:
                os._exit(code)
        self.assertEqual(wait_child(pid, 60), 0)
        self.assertEqual((other / "c.txt").read_text(), "c")
        self.assertEqual(worker_children(), pooled)
        self.assertEqual(self.rt.preview(RunRequest("5")).result, 5)
        self.assertEqual(worker_children(), pooled)


@unittest.skipUnless(HAVE_WORKER, "no worker executable in this build")
class HeldPreviewContentTest(unittest.TestCase):
    """An auto-approved preview keeps its contents exactly as long as it is
    held: other runtimes' sweeps leave them, a discard releases them."""

    WRITE = "open('/workspace/{name}', 'w').write('{ch}' * {size})\n"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ws = pathlib.Path(self.tmp.name)
        self.rt = Runtime.open(self.ws, worker_path=WORKER)

    def tearDown(self):
        del self.rt
        gc.collect()
        self.tmp.cleanup()

    def preview(self, name, ch, size=100_000):
        r = self.rt.preview(RunRequest(self.WRITE.format(name=name, ch=ch, size=size)))
        self.assertEqual(r.state, "auto_approved")
        return r.transaction

    def test_other_runtimes_opening_and_committing_keep_held_contents(self):
        # Each change in a folder of its own, so no commit makes another stale.
        for d in ("h0", "h1", "h2", "o", "q"):
            (self.ws / d).mkdir()
        held = [self.preview(f"h{i}/p.txt", chr(ord("a") + i)) for i in range(3)]
        # Another runtime in this process, and one in another process, open
        # the workspace (sweeping the blob store) and commit changes of their own.
        other = Runtime.open(self.ws, worker_path=WORKER)
        self.assertTrue(other.run(RunRequest(self.WRITE.format(name="o/o.txt", ch="o", size=10),
                                             mode=RunMode.AUTO)).committed)
        del other
        in_other_process(
            f"rt = Runtime.open({str(self.ws)!r}, worker_path={WORKER!r})\n"
            "assert rt.run(RunRequest(\"open('/workspace/q/q.txt', 'w').write('q')\", mode=RunMode.AUTO)).committed\n")
        for i, tx in enumerate(held):
            with self.subTest(preview=i):
                self.assertEqual(self.rt.commit(tx, 0).state, "committed")
                self.assertEqual((self.ws / f"h{i}/p.txt").read_text(), chr(ord("a") + i) * 100_000)
        self.assertEqual((self.ws / "q/q.txt").read_text(), "q")

    def test_a_discarded_preview_releases_its_contents_at_once(self):
        base = blob_count(self.ws)
        kept = self.preview("kept.txt", "k")
        with_kept = blob_count(self.ws)
        for i in range(8):
            tx = self.preview("big.txt", "b", 1_000_000 + i)
            self.assertGreater(blob_count(self.ws), with_kept)
            self.assertTrue(self.rt.discard_preview(tx))
            self.assertEqual(blob_count(self.ws), with_kept, i)
        self.assertTrue(self.rt.discard_preview(kept))
        self.assertEqual(blob_count(self.ws), base)

    def test_contents_shared_with_another_held_preview_stay(self):
        first = self.preview("x.txt", "s")
        second = self.preview("y.txt", "s")  # the same bytes
        self.assertTrue(self.rt.discard_preview(first))
        self.assertEqual(self.rt.commit(second, 0).state, "committed")
        self.assertEqual((self.ws / "y.txt").read_text(), "s" * 100_000)

    def test_the_holds_of_an_ended_process_are_swept(self):
        base = blob_count(self.ws)
        in_other_process(
            f"rt = Runtime.open({str(self.ws)!r}, worker_path={WORKER!r})\n"
            "assert rt.preview(RunRequest(\"open('/workspace/z.txt', 'w').write('z' * 5000)\")).state == 'auto_approved'\n"
            "os._exit(0)\n")
        self.assertGreater(blob_count(self.ws), base)
        del self.rt
        self.rt = Runtime.open(self.ws, worker_path=WORKER)
        self.assertEqual(blob_count(self.ws), base)
        self.assertEqual(os.listdir(self.ws / ".qoz-runtime" / "data" / "holds"), [])


CHURN = """
import os, sys, time
root, end = sys.argv[1], time.monotonic() + float(sys.argv[2])
names = sorted(os.listdir(root))
while time.monotonic() < end:
    for i, n in enumerate(names):
        os.rename(os.path.join(root, n), os.path.join(root, n + ".moved"))
        os.rename(os.path.join(root, n + ".moved"), os.path.join(root, n))
        # A busy host, not a storm: on a loaded machine an unpaced loop
        # changes the folder during every listing, which is a stale capture
        # by design, not the fault this test looks for.
        if i % 4 == 0:
            time.sleep(0.002)
"""


@unittest.skipUnless(HAVE_WORKER, "no worker executable in this build")
class CaptureBesideABusyHostTest(unittest.TestCase):
    def test_renames_in_another_folder_do_not_fail_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            ws = pathlib.Path(tmp)
            (ws / "notes.txt").write_text("n")
            for d in ("quiet", "busy"):
                (ws / d).mkdir()
                for i in range(200):
                    (ws / d / f"f{i}").write_text("x")
            rt = Runtime.open(ws, worker_path=WORKER)
            churn = subprocess.Popen([sys.executable, "-c", CHURN, str(ws / "busy"), "60"])
            try:
                outcomes = {"ok": 0, "stale": 0}
                for i in range(30):
                    try:
                        r = rt.preview(RunRequest("open('/workspace/notes.txt').read()"))
                        self.assertEqual(r.result, "n")
                        outcomes["ok"] += 1
                    except QozStaleError as e:
                        # Only when the folder changed on every try: named, not dumped.
                        self.assertIn("busy", str(e))
                        self.assertNotIn("FileStamp", str(e))
                        outcomes["stale"] += 1
                self.assertGreater(outcomes["ok"], 20, outcomes)
            finally:
                churn.kill()
                churn.wait()
            del rt


if __name__ == "__main__":
    unittest.main()
