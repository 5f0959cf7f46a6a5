"""The type stubs describe exactly the live module."""

import ast
import inspect
import pathlib
import unittest

from qoz import _native

STUBS = pathlib.Path(_native.__file__).with_name("_native.pyi")


def stub_tree():
    return ast.parse(STUBS.read_text())


def public(names):
    return {n for n in names if not n.startswith("_")}


def params(fn):
    args = fn.args
    names = [a.arg for a in args.posonlyargs + args.args + args.kwonlyargs]
    return [n for n in names if n not in ("self", "cls")]


class StubTest(unittest.TestCase):
    def test_stub_files_ship(self):
        self.assertTrue(STUBS.is_file())
        self.assertTrue(STUBS.with_name("py.typed").is_file())

    def test_module_names_match(self):
        tree = stub_tree()
        names = set()
        for node in tree.body:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                names.add(node.name)
        self.assertEqual(public(names), public(_native.__all__))

    def test_class_members_and_signatures(self):
        for node in stub_tree().body:
            if isinstance(node, ast.FunctionDef):
                live = getattr(_native, node.name)
                self.assertEqual(params(node), list(inspect.signature(live).parameters), node.name)
            if not isinstance(node, ast.ClassDef):
                continue
            live_cls = getattr(_native, node.name)
            if issubclass(live_cls, BaseException):
                self.assertEqual(node.bases[0].id, live_cls.__base__.__name__)
                continue
            stub_members = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    stub_members[item.name] = item
                elif isinstance(item, ast.AnnAssign):
                    stub_members[item.target.id] = item
            live_members = public(n for n in vars(live_cls))
            self.assertEqual(public(stub_members), live_members, node.name)
            for name in live_members:
                item = stub_members[name]
                attr = inspect.getattr_static(live_cls, name)
                if isinstance(item, ast.FunctionDef) and callable(attr) and not inspect.isdatadescriptor(attr):
                    fn = getattr(live_cls, name)
                    live_params = [p for p in inspect.signature(fn).parameters if p != "self"]
                    self.assertEqual(params(item), live_params, f"{node.name}.{name}")
            if "__new__" in stub_members:
                live_sig = inspect.signature(live_cls)
                self.assertEqual(params(stub_members["__new__"]), list(live_sig.parameters), node.name)


if __name__ == "__main__":
    unittest.main()
