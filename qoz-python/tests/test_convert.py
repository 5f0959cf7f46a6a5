"""Interpreter values as Python objects, and the two host classes."""

import collections
import dataclasses
import datetime
import io
import pathlib
import re
import unittest

import _qoz_fixture

conv = _qoz_fixture.to_python

VALUE_ERROR, KEY_ERROR, STOP_ITERATION = 17, 9, 33
FROZEN, JSON_DECODE, UNICODE_DECODE, UNSUPPORTED, PATTERN = 14, 20, 18, 29, 36
T_INT, T_DEQUE, T_LIST_ITER, T_DICT_KEYS, T_INSTANCE, T_EXCEPTION, T_PATH = 4, 15, 16, 21, 27, 28, 40
LEN = 14


class ScalarAndContainerTest(unittest.TestCase):
    def test_scalars(self):
        cases = [
            (None, None), (True, True), (-5, -5), (2**100, 2**100), (-(2**70) + 3, -(2**70) + 3), (1.5, 1.5),
            ("héllo", "héllo"), (b"\x00\xff", b"\x00\xff"), (("ellipsis",), ...),
            (("notimplemented",), NotImplemented), (("function", "f"), "f"), (("repr", "<obj>"), "<obj>"),
            (("cycle", "[...]"), "[...]"),
        ]
        for desc, want in cases:
            with self.subTest(desc=desc):
                got = conv(desc)
                self.assertEqual(got, want)
                self.assertIs(type(got), type(want))

    def test_containers(self):
        self.assertEqual(conv(("list", [1, ("tuple", ["a", None])])), [1, ("a", None)])
        self.assertEqual(conv(("dict", [("a", 1), ("b", ("cycle", "{...}")), ("a", 3)])), {"a": 3, "b": "{...}"})
        self.assertEqual(conv(("set", [1, 2, 2])), {1, 2})
        fs = conv(("frozenset", [1, "x"]))
        self.assertEqual((type(fs), fs), (frozenset, frozenset({1, "x"})))
        twice = conv(("list", [("list", [1]), ("list", [1])]))
        self.assertEqual(twice[0], twice[1])
        self.assertIsNot(twice[0], twice[1])

    def test_depth_limit(self):
        self.assertEqual(len(repr(conv(("nest", 200)))), 200 * 2 - 1)
        with self.assertRaisesRegex(RuntimeError, "^Max output depth exceeded$"):
            conv(("nest", 201))

    def test_unhashable_members_fail(self):
        point = ("dataclass", "P", ["x"], [("x", 1)], False)
        with self.assertRaisesRegex(TypeError, "unhashable type: 'UnknownDataclass'"):
            conv(("set", [point]))
        frozen = ("dataclass", "P", ["x"], [("x", 1)], True)
        self.assertEqual(len(conv(("set", [frozen, frozen]))), 1)

    def test_namedtuple(self):
        a = conv(("namedtuple", "pkg.mod.Point", ["x", "y"], [1, 2]))
        b = conv(("namedtuple", "pkg.mod.Point", ["x", "y"], [1, 2]))
        self.assertEqual((a.x, a.y, type(a).__name__, type(a).__module__), (1, 2, "Point", "pkg.mod"))
        self.assertIsNot(type(a), type(b))
        plain = conv(("namedtuple", "Pair", ["a"], [3]))
        self.assertEqual((type(plain).__name__, plain.a), ("Pair", 3))
        with self.assertRaises(ValueError):
            conv(("namedtuple", "Bad", ["not an identifier"], [1]))


class DateTimeTest(unittest.TestCase):
    def test_values(self):
        self.assertEqual(conv(("date", 2024, 2, 29)), datetime.date(2024, 2, 29))
        self.assertEqual(conv(("timedelta", 1, -1, 5)), datetime.timedelta(days=1, seconds=-1, microseconds=5))
        naive = conv(("datetime", 2024, 1, 2, 3, 4, 5, 6, None, None))
        self.assertEqual(naive, datetime.datetime(2024, 1, 2, 3, 4, 5, 6))
        aware = conv(("datetime", 2024, 1, 2, 3, 4, 5, 6, 3600, None))
        self.assertEqual(aware.tzinfo, datetime.timezone(datetime.timedelta(hours=1)))
        with self.assertRaisesRegex(TypeError, "^invalid Obrix datetime: timezone name without offset$"):
            conv(("datetime", 2024, 1, 2, 3, 4, 5, 6, None, "X"))
        with self.assertRaises(ValueError):
            conv(("date", 2024, 2, 30))

    def test_timezones(self):
        self.assertIs(conv(("timezone", 0, None)), datetime.timezone.utc)
        named = conv(("timezone", 0, "Z0"))
        self.assertIsNot(named, datetime.timezone.utc)
        self.assertEqual(named.tzname(None), "Z0")
        self.assertEqual(conv(("timezone", -7200, None)), datetime.timezone(datetime.timedelta(hours=-2)))


class ExceptionAndTypeTest(unittest.TestCase):
    def test_exceptions_are_returned(self):
        e = conv(("exception", VALUE_ERROR, None))
        self.assertEqual((type(e), e.args), (ValueError, ("",)))
        k = conv(("exception", KEY_ERROR, "x"))
        self.assertEqual((k.args, str(k)), (("x",), "'x'"))
        self.assertEqual(conv(("exception", STOP_ITERATION, "v")).value, "v")
        self.assertIsInstance(conv(("exception", FROZEN, "m")), dataclasses.FrozenInstanceError)
        self.assertIsInstance(conv(("exception", UNSUPPORTED, "m")), io.UnsupportedOperation)
        self.assertIsInstance(conv(("exception", PATTERN, "m")), re.PatternError)
        for t in (JSON_DECODE, UNICODE_DECODE):
            e = conv(("exception", t, "m"))
            self.assertIs(type(e), ValueError)
            self.assertEqual(e.args, ("m",))

    def test_types_and_builtins(self):
        self.assertIs(conv(("type", T_INT)), int)
        self.assertIs(conv(("type", T_DEQUE)), collections.deque)
        self.assertIs(conv(("type", T_LIST_ITER)), type(iter([])))
        self.assertIs(conv(("type", T_PATH)), pathlib.PurePosixPath)
        self.assertIs(conv(("type", T_EXCEPTION, VALUE_ERROR)), ValueError)
        self.assertIs(conv(("builtin", LEN)), len)
        with self.assertRaises(AttributeError):
            conv(("type", T_DICT_KEYS))
        with self.assertRaisesRegex(ValueError, "^cannot convert sandbox-defined class 'Foo' to a host type object$"):
            conv(("type", T_INSTANCE, "Foo"))
        self.assertEqual(conv(("path", "/workspace/a")), pathlib.PurePosixPath("/workspace/a"))


class FileHandleTest(unittest.TestCase):
    def test_converted_handle(self):
        h = conv(("file", "/workspace/data.bin", "rb", 0))
        self.assertEqual((h.path, h.mode, h.binary, h.readable, h.writable, h.position),
                         ("/workspace/data.bin", "rb", True, True, False, 0))
        self.assertEqual(repr(h), "ObrixFileHandle(path='/workspace/data.bin', mode='rb')")
        self.assertEqual(type(h).__module__, "quastel_obrix")
        with self.assertRaises(AttributeError):
            h.path = "x"

    def test_constructor(self):
        H = type(conv(("file", "/workspace/a", "r", 0)))
        self.assertEqual((H("/w/a", "w").readable, H("/w/a", "w").writable), (False, True))
        self.assertEqual((H("/w/a", "a").readable, H("/w/a", "a").writable), (False, True))
        self.assertEqual(H("/w/a", "rt").mode, "r")
        self.assertEqual(H("/w/a", "r", position=7).position, 7)
        for mode, message in (
            ("r+", "update modes ('+') are not yet supported"),
            ("", "Must have exactly one of create/read/write/append mode and at most one plus"),
        ):
            with self.assertRaisesRegex(ValueError, re.escape(message)):
                H("/w/a", mode)
        with self.assertRaises(TypeError):
            H("/w/a", "r", 3)
        with self.assertRaises(OverflowError):
            H("/w/a", "r", position=-1)


class UnknownDataclassTest(unittest.TestCase):
    def point(self, x=1, y=2, frozen=False, name="Point"):
        return conv(("dataclass", name, ["x", "y"], [("x", x), ("y", y)], frozen))

    def test_repr_equality_and_attributes(self):
        p = self.point()
        self.assertEqual(repr(p), "<Unknown Dataclass Point(x=1, y=2)>")
        self.assertEqual(str(conv(("dataclass", "Empty", ["x"], [], False))), "<Unknown Dataclass Empty()>")
        self.assertEqual(p, self.point())
        self.assertNotEqual(p, self.point(name="Other"))
        self.assertFalse(p == (1, 2))
        self.assertTrue(p != (1, 2))
        p.x = 10
        self.assertEqual((p.x, repr(p)), (10, "<Unknown Dataclass Point(x=10, y=2)>"))
        with self.assertRaisesRegex(AttributeError, "^can't delete attribute$"):
            del p.x
        with self.assertRaisesRegex(AttributeError, "^'UnknownDataclass' object has no attribute 'zz'$"):
            p.zz
        with self.assertRaises(TypeError):
            type(p)()
        self.assertEqual(type(p).__module__, "builtins")

    def test_hash_and_frozen(self):
        with self.assertRaisesRegex(TypeError, "^unhashable type: 'UnknownDataclass'$"):
            hash(self.point())
        a, b = self.point(frozen=True), self.point(frozen=True)
        self.assertEqual(hash(a), hash(b))
        self.assertNotEqual(hash(a), -1)
        with self.assertRaises(dataclasses.FrozenInstanceError) as cm:
            a.x = 5
        self.assertEqual(str(cm.exception), "cannot assign to field 'x'")

    def test_dataclasses_module(self):
        p = conv(("dataclass", "Point", ["x", "y"], [("x", 1)], True))
        self.assertTrue(dataclasses.is_dataclass(p))
        fields = dataclasses.fields(p)
        self.assertEqual([(f.name, f.type) for f in fields], [("x", int), ("y", None)])
        self.assertTrue(p.__dataclass_params__.frozen)

    def test_cycle_through_attrs_is_collected(self):
        import gc
        import weakref

        p = self.point()

        class Box:
            pass

        box = Box()
        p.x = box
        box.p = p
        ref = weakref.ref(box)
        del p, box
        gc.collect()
        self.assertIsNone(ref())


if __name__ == "__main__":
    unittest.main()
