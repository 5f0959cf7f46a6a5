"""A runtime beside a busy host: pooled workers that die, and forks. Every
case goes through the real worker."""

import gc
import os
import pathlib
import signal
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

if __name__ == "__main__":
    unittest.main()
