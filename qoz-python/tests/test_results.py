"""Result values and run failures of real programs, through the real worker
and through the in-process interpreter: both must give the same Python
objects and the same errors."""

import os
import shutil
import tempfile
import unittest

from qoz._native import QozExecutionError, RunRequest, Runtime

import _qoz_fixture

WORKER = os.environ.get("QOZ_TEST_WORKER", "")
HAVE_WORKER = bool(WORKER) and os.path.isfile(WORKER)


def shape(value):
    """A comparable form: exceptions by type and args, containers by their
    items (types kept), so a str where a list belongs shows up."""
    if isinstance(value, BaseException):
        return ("exception", type(value), value.args)
    if isinstance(value, dict):
        return (dict, [(shape(k), shape(v)) for k, v in value.items()])
    if isinstance(value, (list, tuple)):
        return (type(value), [shape(v) for v in value])
    if isinstance(value, (set, frozenset)):
        return (type(value), sorted(map(repr, value)))
    return (type(value), value)


def nest(levels, wrap):
    value = 0
    for _ in range(levels - 1):
        value = wrap(value)
    return value


def nest_source(levels, wrap):
    return f"v = 0\nfor _ in range({levels - 1}):\n    v = {wrap}\nv\n"


KEY_ERROR = "try:\n    {expr}\nexcept KeyError as e:\n    err = e\nerr\n"

# (program, the Python value it must give)
RESULTS = [
    # Nested containers up to the converter's 200 levels, in any mix.
    (nest_source(200, "[v]"), nest(200, lambda v: [v])),
    (nest_source(200, "{'k': v}"), nest(200, lambda v: {"k": v})),
    (nest_source(100, "{'k': [v]}") + "[v]", [nest(100, lambda v: {"k": [v]})]),
    (nest_source(100, "(frozenset([v]),)") + "[v]", [nest(100, lambda v: (frozenset([v]),))]),
    # Builtin types leave as the Python types themselves.
    ("(int, str, list, dict, set, frozenset, tuple, bytes, float, bool, type(None), range, slice, ValueError)",
     (int, str, list, dict, set, frozenset, tuple, bytes, float, bool, type(None), range, slice, ValueError)),
    ("[type(1), type('a'), KeyError]", [int, str, KeyError]),
    # A KeyError comes back holding its key, as KeyError(key) would.
    (KEY_ERROR.format(expr="{}['k']"), KeyError("k")),
    (KEY_ERROR.format(expr="{}['it\\'s']"), KeyError("it's")),
    (KEY_ERROR.format(expr="{}[(1, 'a')]"), KeyError("(1, 'a')")),
    (KEY_ERROR.format(expr="{}[2**70]"), KeyError(str(2**70))),
    (KEY_ERROR.format(expr="{}[-12]"), KeyError("-12")),
    (KEY_ERROR.format(expr="set().remove('s')"), KeyError("s")),
    ("KeyError('k')", KeyError("k")),
    ("KeyError(3)", KeyError("3")),
    ("KeyError('x', 2)", KeyError("('x', 2)")),
    ("ValueError('bad')", ValueError("bad")),
    # A binding error names the function by its own name.
    ("class A:\n    def __init__(self, a):\n        pass\ntry:\n    A()\nexcept TypeError as e:\n    err = e\nerr\n",
     TypeError("__init__() missing 1 required positional argument: 'a'")),
]

# (program, the start of the QozExecutionError text)
FAILURES = [
    (nest_source(201, "[v]"), "Python result depth exceeds converter limit: 201 > 200"),
    (nest_source(201, "{'k': v}"), "Python result depth exceeds converter limit: 201 > 200"),
    (nest_source(600, "(v,)"), "Python result depth exceeds converter limit: 201 > 200"),
    ("type({}.keys())", "Obrix type object dict_keys has no faithful Python projection"),
    ("[1, {'a': type(len)}]", "Obrix type object builtin_function_or_method has no faithful Python projection"),
    ("x = (\n", "Obrix Compile failure: "),
    ("def f(:\n    pass\n", "Obrix Compile failure: "),
    ("1 / 0", "Obrix Runtime failure: Traceback (most recent call last):\n  File \"<qoz>\", line 1, in <module>\n"),
    # No route builds a str holding a lone surrogate, so none reaches the
    # worker's frames: each ends as the program's own error, worker kept.
    ("print('\\ud800')", "Obrix Compile failure: "),
    ("open('\\udc80', 'w')", "Obrix Compile failure: "),
    ("import os\nos.getenv(chr(0xd800))", "Obrix Runtime failure: "),
    ("raise ValueError(b'\\xed\\xa0\\x80'.decode('utf-8', 'surrogatepass'))", "Obrix Runtime failure: "),
    ("import json\njson.loads('\"\\\\ud800\"')", "Obrix Runtime failure: "),
]


@unittest.skipUnless(HAVE_WORKER, "no worker executable in this build")
class ResultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp()
        cls.ws = os.path.join(cls.root, "ws")
        cls.data = os.path.join(cls.root, "data")
        os.mkdir(cls.ws)
        cls.runtime = Runtime.open(cls.ws, data_directory=cls.data, worker_path=WORKER)

    @classmethod
    def tearDownClass(cls):
        del cls.runtime
        shutil.rmtree(cls.root)

    def both(self, code):
        """(worker outcome, in-process outcome): the receipt's result, or the
        exception raised. The fixture module carries its own copies of the
        exception classes, so failures are compared by class name."""
        request = RunRequest(code)
        outcomes = []
        for run in (lambda: self.runtime.preview(request),
                    lambda: _qoz_fixture.run_in_process(code, self.ws, self.data + "-in-process")):
            try:
                outcomes.append(run().result)
            except RuntimeError as e:
                if type(e).__name__ != "QozExecutionError":
                    raise
                outcomes.append(e)
        return outcomes

    def test_results_convert_exactly(self):
        for code, expected in RESULTS:
            with self.subTest(code=code[:60]):
                worker, local = self.both(code)
                self.assertNotIsInstance(worker, RuntimeError, str(worker)[:300])
                self.assertEqual(shape(worker), shape(expected))
                self.assertEqual(shape(local), shape(expected))

    def test_failures(self):
        for code, start in FAILURES:
            with self.subTest(code=code[:60]):
                worker, local = self.both(code)
                self.assertIsInstance(worker, QozExecutionError)
                for outcome in (worker, local):
                    self.assertEqual(type(outcome).__name__, "QozExecutionError")
                    self.assertEqual(len(outcome.args), 1)
                    self.assertTrue(str(outcome).startswith(start), str(outcome)[:300])
                self.assertEqual(str(worker), str(local))
        # The worker stays usable after every failure.
        self.assertEqual(self.runtime.preview(RunRequest("40 + 2")).result, 42)


if __name__ == "__main__":
    unittest.main()
