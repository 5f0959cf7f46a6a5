"""Receipt and RecoveryReport projections: read-only, fresh objects per read."""

import gc
import unittest
import weakref

import _qoz_fixture

from qoz import _native


def receipt(result="abc", changes=(("a.txt", "create"), ("b.txt", "delete")), deny=None, flags=("deletion",),
            ops=None):
    return _qoz_fixture.receipt(result, list(changes), deny, list(flags), ops)


class ReceiptTest(unittest.TestCase):
    def test_fields_and_repr(self):
        r = receipt()
        # The fixture module carries its own copy of the classes.
        self.assertEqual(type(r).__qualname__, _native.Receipt.__qualname__)
        self.assertEqual(repr(r), f"Receipt(transaction='{'a' * 64}', state='pending_approval', "
                                  f"decision='pending_approval', changed_paths=3)")
        self.assertEqual(r.changes, [("a.txt", "create"), ("b.txt", "delete")])
        self.assertEqual((r.risk_flags, r.deny_reason, r.commit_operations, r.verified_paths, r.cleanup_pending),
                         (["deletion"], None, None, None, False))
        self.assertEqual(receipt(ops=4).commit_operations, 4)
        self.assertEqual(r.stdout, "out\n")

    def test_timings_order(self):
        t = receipt().timings_ns()
        self.assertEqual(list(t), ["bind_and_store", "commit", "diff", "execute", "policy", "snapshot", "total"])
        self.assertEqual(t["total"], 21)
        self.assertEqual(t["snapshot"], 1)

    def test_read_only_and_fresh_objects(self):
        r = receipt(result=("list", [1]))
        for name in ("transaction", "state", "result", "changes", "total_ns", "result_repr"):
            with self.subTest(name=name), self.assertRaises(AttributeError):
                setattr(r, name, None)
        with self.assertRaises(AttributeError):
            r.extra = 1
        self.assertIs(r.result, r.result)
        self.assertIsNot(r.changes, r.changes)
        self.assertEqual(r.changes, r.changes)
        self.assertIsNot(r.transaction, r.transaction)
        self.assertEqual(r.result_repr, "[1]")
        self.assertEqual(receipt(result="abc").result_repr, "'abc'")

    def test_result_cycle_is_collected(self):
        r = receipt(result=("list", []))

        class Box:
            pass

        box = Box()
        box.receipt = r
        r.result.append(box)
        ref = weakref.ref(box)
        del r, box
        gc.collect()
        self.assertIsNone(ref())


class RecoveryReportTest(unittest.TestCase):
    def test_empty(self):
        rep = _qoz_fixture.recovery_report([], 0, 0, 0, 0)
        self.assertEqual(type(rep).__qualname__, _native.RecoveryReport.__qualname__)
        self.assertEqual((rep.finalized_commits, rep.rolled_back, rep.cleaned, rep.orphaned, rep.conflicts),
                         (0, 0, 0, 0, []))

    def test_conflicts(self):
        tx = bytes(range(32))
        rep = _qoz_fixture.recovery_report([(tx, None, "whole"), (tx, "a/b", "cannot restore quarantined node")],
                                           1, 2, 3, 4)
        self.assertEqual(rep.conflicts, [(tx.hex(), None, "whole"), (tx.hex(), "a/b", "cannot restore quarantined node")])
        self.assertEqual((rep.finalized_commits, rep.rolled_back, rep.cleaned, rep.orphaned), (1, 2, 3, 4))
        with self.assertRaises(AttributeError):
            rep.cleaned = 0
        self.assertTrue(repr(rep).startswith("<builtins.RecoveryReport object at "))


if __name__ == "__main__":
    unittest.main()
