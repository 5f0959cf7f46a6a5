"""The module, its classes, enumerations, budgets, requests and exceptions."""

import importlib
import sys
import unittest

import qoz
from qoz import _native


def notes(exc):
    return getattr(exc, "__notes__", [])


class ModuleTest(unittest.TestCase):
    def test_attributes_in_order(self):
        self.assertEqual(
            _native.__all__,
            ["__version__", "QozRuntimeError", "QozExecutionError", "QozStateError", "QozStaleError",
             "QozRecoveryError", "QozInternalError", "RunMode", "ReceiptDetail", "ExecutionBudget", "RunRequest",
             "Receipt", "RecoveryReport", "Runtime", "version", "engine_kind", "normalize_path"],
        )
        self.assertEqual(_native.__version__, "0.3.0")
        self.assertEqual(_native.version(), "0.3.0")
        self.assertEqual(_native.engine_kind(), "cpp")
        self.assertEqual(qoz.__all__, _native.__all__)
        self.assertEqual(_native.__doc__, "Native implementation module imported as `qoz._native`.")

    def test_classes_are_builtins_sealed_and_read_only(self):
        self.assertEqual(_native.RunMode.__module__, "builtins")
        self.assertEqual(_native.RunMode.__qualname__, "RunMode")
        self.assertIn("builtins.RunMode", repr(_native.RunMode))
        for cls in (_native.RunMode, _native.ReceiptDetail, _native.Receipt, _native.RecoveryReport, _native.Runtime):
            with self.subTest(cls=cls.__name__), self.assertRaises(TypeError):
                cls()
        for cls in (_native.RunMode, _native.ExecutionBudget, _native.RunRequest, _native.Receipt, _native.Runtime):
            with self.subTest(cls=cls.__name__), self.assertRaises(TypeError):
                type("Sub", (cls,), {})
        budget = _native.ExecutionBudget()
        with self.assertRaises(AttributeError):
            budget.max_os_calls = 1
        with self.assertRaises(AttributeError):
            budget.extra = 1

    def test_reimport_shares_classes(self):
        first = sys.modules.pop("qoz._native")
        try:
            again = importlib.import_module("qoz._native")
            self.assertIsNot(again, first)
            self.assertIs(again.RunMode, first.RunMode)
            self.assertIs(again.QozStateError, first.QozStateError)
            self.assertIs(again.RunMode.AUTO, first.RunMode.AUTO)
        finally:
            sys.modules["qoz._native"] = first

    def test_exception_hierarchy(self):
        self.assertTrue(issubclass(_native.QozRuntimeError, RuntimeError))
        for name in ("QozExecutionError", "QozStateError", "QozStaleError", "QozRecoveryError", "QozInternalError"):
            cls = getattr(_native, name)
            self.assertTrue(issubclass(cls, _native.QozRuntimeError))
            self.assertEqual(cls.__module__, "_native")
            self.assertEqual(cls.__name__, name)
        self.assertEqual(_native.QozStaleError.__doc__, "Host dependencies changed after virtual execution.")
        self.assertFalse(issubclass(ValueError, _native.QozRuntimeError))


# Every docstring and text signature the module fixes: (object, __doc__,
# __text_signature__). None in the doc column: the wording is free, only the
# signature is fixed.
_BUDGET_SIGNATURE = "(*, " + ", ".join(
    f"{name}=None" for name in (
        "max_program_bytes", "max_duration_ms", "max_recursion_depth", "max_memory_bytes", "max_os_calls",
        "max_read_bytes", "max_write_bytes", "max_io_call_bytes", "max_path_bytes", "max_directory_entries",
        "max_output_bytes", "max_result_bytes", "max_exception_bytes")) + ")"
DOCS = [
    (_native, "Native implementation module imported as `qoz._native`.", None),
    (_native.RunMode, "Python spelling of native preview/auto behavior.", None),
    (_native.ReceiptDetail, "Python spelling of compact/full receipt behavior.", None),
    (_native.ExecutionBudget, "Request-scoped hard resource caps.", _BUDGET_SIGNATURE),
    (_native.RunRequest, "One owned Python request converted exactly once before the GIL is released.",
     "(code, *, intent=None, mode=None, detail=None, budget=None)"),
    (_native.Receipt, "Python projection of one native QOZ receipt.", None),
    (_native.RecoveryReport, "Python projection of startup/manual crash recovery.", None),
    (_native.Runtime, "Python owner of one native runtime. Independent instances share no execution lock.", None),
    (_native.QozRuntimeError, "Base exception for typed native QOZ failures.", None),
    (_native.QozExecutionError, "Obrix compilation, execution, or resource-limit failure.", None),
    (_native.QozStateError, "Transaction lifecycle, approval, reservation, or replay failure.", None),
    (_native.QozStaleError, "Host dependencies changed after virtual execution.", None),
    (_native.QozRecoveryError, "Durable recovery is required or could not prove ownership.", None),
    (_native.QozInternalError, "A contained internal panic or invariant failure.", None),
    (_native.version, None, "()"),
    (_native.engine_kind, "Return the implementation identity shared by all SDK surfaces.", "()"),
    (_native.normalize_path, None, "(path)"),
    (_native.Runtime.open, "Open a capability-rooted workspace and recover interrupted commits.",
     "(workspace, *, data_directory=None, policy='balanced', worker_path=None)"),
    (_native.Runtime.run, "Execute one complete native transaction while the Python GIL is released.",
     "($self, request)"),
    (_native.Runtime.preview, "Execute policy-bound virtual state without changing the host workspace.",
     "($self, request)"),
    (_native.Runtime.approve, "Bind an independent principal's expiring approval to an exact transaction.",
     "($self, transaction, principal, issued_at_unix_ms, expires_at_unix_ms)"),
    (_native.Runtime.commit, "Consume a single-use reservation and commit a previewed transaction.",
     "($self, transaction, now_unix_ms)"),
    (_native.Runtime.discard_preview, "Forget a process-local auto-approved preview without mutating the host.",
     "($self, transaction)"),
    (_native.Runtime.recover, "Recover durable interrupted commits while the GIL is released.", "($self)"),
    (_native.Receipt.timings_ns, "Return stage timings without storing a Python dictionary in the core path.",
     "($self)"),
    (_native.Receipt.result_repr, "Compute Python's actual representation only when the caller requests it.", None),
]


class DocstringTest(unittest.TestCase):
    def test_fixed_docstrings_and_signatures(self):
        for obj, doc, signature in DOCS:
            name = getattr(obj, "__qualname__", getattr(obj, "__name__", repr(obj)))
            with self.subTest(name=name):
                if doc is not None:
                    self.assertEqual(obj.__doc__, doc)
                else:
                    self.assertTrue(obj.__doc__ and "C++" in obj.__doc__, obj.__doc__)
                self.assertEqual(getattr(obj, "__text_signature__", None), signature)


class EnumTest(unittest.TestCase):
    def test_members(self):
        RunMode, ReceiptDetail = _native.RunMode, _native.ReceiptDetail
        self.assertIs(RunMode.AUTO, RunMode.AUTO)
        self.assertEqual(repr(RunMode.PREVIEW), "RunMode.PREVIEW")
        self.assertEqual(str(ReceiptDetail.FULL), "ReceiptDetail.FULL")
        self.assertEqual(int(ReceiptDetail.FULL), 1)
        self.assertTrue(RunMode.AUTO == 1)
        self.assertTrue(RunMode.AUTO == True)  # noqa: E712
        self.assertFalse(RunMode.AUTO != 1)
        self.assertFalse(RunMode.PREVIEW == 0.0)
        self.assertFalse(RunMode.PREVIEW == ReceiptDetail.COMPACT)
        self.assertTrue(RunMode.PREVIEW != RunMode.AUTO)
        with self.assertRaises(TypeError):
            RunMode.PREVIEW < RunMode.AUTO
        with self.assertRaises(TypeError):
            hash(RunMode.AUTO)
        with self.assertRaises(TypeError):
            [0, 1][RunMode.AUTO]


class BudgetAndRequestTest(unittest.TestCase):
    def test_budget_defaults_and_repr(self):
        b = _native.ExecutionBudget()
        self.assertEqual(
            repr(b),
            "ExecutionBudget(max_duration_ms=1000, max_memory_bytes=268435456, max_os_calls=10000, "
            "max_read_bytes=67108864, max_write_bytes=67108864)",
        )
        self.assertEqual(b.max_program_bytes, 1048576)
        self.assertEqual(b.max_exception_bytes, 262144)

    def test_budget_caps(self):
        B = _native.ExecutionBudget
        self.assertEqual(B(max_os_calls=0).max_os_calls, 0)
        self.assertEqual(B(max_os_calls=True).max_os_calls, 1)
        self.assertEqual(B(max_os_calls=2**64 - 1).max_os_calls, 2**64 - 1)
        for bad, exc in ((-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), ("1", TypeError)):
            with self.subTest(bad=bad):
                with self.assertRaises(exc) as cm:
                    B(max_read_bytes=bad)
                self.assertIn("while processing 'max_read_bytes'", notes(cm.exception))
        with self.assertRaises(TypeError):
            B(1)
        with self.assertRaises(TypeError):
            B(max_bogus=1)

    def test_request_defaults(self):
        r = _native.RunRequest("x")
        self.assertIs(r.mode, _native.RunMode.PREVIEW)
        self.assertIs(r.detail, _native.ReceiptDetail.COMPACT)
        self.assertIsNone(r.intent)
        self.assertEqual(repr(r), "RunRequest(code_bytes=1, mode=Preview, detail=Compact)")
        names = [n for n in dir(_native.ExecutionBudget) if n.startswith("max_")]
        self.assertEqual(len(names), 13)
        for n in names:
            self.assertEqual(getattr(r.budget, n), getattr(_native.ExecutionBudget(), n))
        self.assertIsNot(r.budget, r.budget)
        self.assertEqual(repr(_native.RunRequest("é")), "RunRequest(code_bytes=2, mode=Preview, detail=Compact)")

    def test_request_fields(self):
        budget = _native.ExecutionBudget(max_os_calls=5)
        r = _native.RunRequest("print(1)", intent="why", mode=_native.RunMode.AUTO,
                               detail=_native.ReceiptDetail.FULL, budget=budget)
        self.assertIs(r.mode, _native.RunMode.AUTO)
        self.assertIs(r.detail, _native.ReceiptDetail.FULL)
        self.assertEqual((r.code, r.intent, r.budget.max_os_calls), ("print(1)", "why", 5))
        self.assertEqual(repr(r), "RunRequest(code_bytes=8, mode=Auto, detail=Full)")
        self.assertIs(_native.RunRequest("x", mode=None).mode, _native.RunMode.PREVIEW)

    def test_request_argument_errors(self):
        R = _native.RunRequest
        cases = [
            (lambda: R(1), TypeError, "code", "'int' object is not an instance of 'str'"),
            (lambda: R(None), TypeError, "code", "'None' is not an instance of 'str'"),
            (lambda: R("\ud800"), UnicodeEncodeError, "code", None),
            (lambda: R("x", intent=b"i"), TypeError, "intent", "'bytes' object is not an instance of 'str'"),
            (lambda: R("x", mode=1), TypeError, "mode", "'int' object is not an instance of 'RunMode'"),
            (lambda: R("x", detail=_native.RunMode.AUTO), TypeError, "detail",
             "'RunMode' object is not an instance of 'ReceiptDetail'"),
            (lambda: R("x", budget={}), TypeError, "budget", "'dict' object is not an instance of 'ExecutionBudget'"),
        ]
        for make, exc, param, text in cases:
            with self.subTest(param=param, text=text):
                with self.assertRaises(exc) as cm:
                    make()
                self.assertEqual(notes(cm.exception), [f"while processing '{param}'"])
                if text:
                    self.assertEqual(str(cm.exception), text)
        for make in (lambda: R(), lambda: R("x", "y"), lambda: R("x", bogus=1)):
            with self.assertRaises(TypeError):
                make()


class NormalizePathTest(unittest.TestCase):
    def test_paths(self):
        self.assertEqual(_native.normalize_path("a/./b/../c"), "a/c")
        self.assertEqual(_native.normalize_path(path="x"), "x")
        for text, message in (
            ("", "virtual path must not be empty"),
            ("/etc", "virtual path must be relative"),
            ("../x", "virtual path escapes the workspace root"),
            ("a\0b", "virtual path contains a NUL byte"),
        ):
            with self.subTest(text=text):
                with self.assertRaises(ValueError) as cm:
                    _native.normalize_path(text)
                self.assertEqual(str(cm.exception), message)
        with self.assertRaises(TypeError) as cm:
            _native.normalize_path(b"x")
        self.assertIn("while processing 'path'", notes(cm.exception))


if __name__ == "__main__":
    unittest.main()
