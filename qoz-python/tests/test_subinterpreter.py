"""The module refuses to load into a subinterpreter."""

import unittest

try:
    import _interpreters
except ImportError:  # pragma: no cover - every 3.13 build has it
    _interpreters = None


@unittest.skipIf(_interpreters is None, "no _interpreters module")
class SubinterpreterTest(unittest.TestCase):
    def test_import_refused(self):
        import qoz._native  # noqa: F401 - loaded in the main interpreter first

        interp = _interpreters.create()
        try:
            excinfo = _interpreters.run_string(interp, "import qoz._native")
        finally:
            _interpreters.destroy(interp)
        self.assertIsNotNone(excinfo)
        self.assertEqual(excinfo.type.__name__, "ImportError")
        self.assertIn("subinterpreter", excinfo.msg)


if __name__ == "__main__":
    unittest.main()
