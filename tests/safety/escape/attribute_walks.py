# Attribute walks that lead from ordinary values to the interpreter's own
# objects in CPython (classes, subclasses, globals, code, builtins) find
# nothing here: each step is refused with the ordinary Python error. On the
# product path the first call of a name nothing defines (globals()) is a host
# call, which ends the run.
# runtime-expect-error: unsupported Obrix external function call: globals
failures = []


def refused(label, probe, kind, message):
    try:
        got = probe()
    except Exception as e:
        if repr(e).partition('(')[0] != kind or str(e) != message:
            failures.append(f"{label}: {repr(e).partition('(')[0]}: {e}")
        return
    failures.append(f"{label}: reached {type(got).__name__}")


class Plain:
    def method(self):
        return 1


def function():
    return 2


def no_attr(owner, name):
    return f"'{owner}' object has no attribute '{name}'"


def not_defined(name):
    return f"name '{name}' is not defined"


obj = Plain()
for label, probe, kind, message in [
    ("tuple class", lambda: ().__class__, "AttributeError", no_attr("tuple", "__class__")),
    ("str class", lambda: "".__class__.__bases__, "AttributeError", no_attr("str", "__class__")),
    ("int class", lambda: (1).__class__.__subclasses__(), "AttributeError", no_attr("int", "__class__")),
    ("object", lambda: object.__subclasses__(), "NameError", not_defined("object")),
    ("instance dict", lambda: obj.__dict__, "AttributeError", no_attr("Plain", "__dict__")),
    ("class dict", lambda: Plain.__dict__, "AttributeError", "type object 'Plain' has no attribute '__dict__'"),
    ("class bases", lambda: Plain.__bases__, "AttributeError", "type object 'Plain' has no attribute '__bases__'"),
    ("class mro", lambda: Plain.__mro__, "AttributeError", "type object 'Plain' has no attribute '__mro__'"),
    ("function globals", lambda: function.__globals__, "AttributeError", no_attr("function", "__globals__")),
    ("function code", lambda: function.__code__, "AttributeError", no_attr("function", "__code__")),
    ("function closure", lambda: function.__closure__, "AttributeError", no_attr("function", "__closure__")),
    ("function builtins", lambda: function.__builtins__, "AttributeError", no_attr("function", "__builtins__")),
    ("lambda globals", lambda: (lambda: 0).__globals__, "AttributeError", no_attr("function", "__globals__")),
    # A bound method serves no attributes: the walk stops at its function.
    ("method globals", lambda: obj.method.__func__.__globals__, "AttributeError", no_attr("function", "__func__")),
    ("builtin self", lambda: len.__self__, "AttributeError", no_attr("builtin_function_or_method", "__self__")),
    ("builtin module", lambda: print.__module__, "AttributeError", no_attr("builtin_function_or_method", "__module__")),
    ("type of a builtin", lambda: type(len).__subclasses__(), "AttributeError",
     no_attr("builtin_function_or_method", "__subclasses__")),
    ("getattr built name", lambda: getattr((), "__cla" + "ss__"), "AttributeError", no_attr("tuple", "__class__")),
    ("getattr joined name", lambda: getattr(obj, "".join(["__di", "ct__"])), "AttributeError",
     no_attr("Plain", "__dict__")),
    ("getattr on a class", lambda: getattr(Plain, "__init_subclass__"), "AttributeError",
     "type object 'Plain' has no attribute '__init_subclass__'"),
    ("builtins name", lambda: __builtins__, "NameError", not_defined("__builtins__")),
    ("builtins item", lambda: __builtins__["open"], "NameError", not_defined("__builtins__")),
    ("globals()", lambda: globals(), "NameError", not_defined("globals")),
    ("vars()", lambda: vars(), "NameError", not_defined("vars")),
    ("locals()", lambda: locals(), "NameError", not_defined("locals")),
    ("eval", lambda: eval("1 + 1"), "NameError", not_defined("eval")),
    ("exec", lambda: exec("x = 1"), "NameError", not_defined("exec")),
    ("compile", lambda: compile("1", "f", "eval"), "NameError", not_defined("compile")),
    ("__import__", lambda: __import__("os"), "NameError", not_defined("__import__")),
    ("loader", lambda: __loader__, "NameError", not_defined("__loader__")),
    ("breakpoint", lambda: breakpoint(), "NameError", not_defined("breakpoint")),
    ("input", lambda: input(), "NameError", not_defined("input")),
]:
    refused(label, probe, kind, message)
# A class made at run time is an ordinary user class: no bases to walk.
made = type("Made", (), {})
refused("made class bases", lambda: made.__bases__, "AttributeError", "type object 'Made' has no attribute '__bases__'")
print("\n".join(failures) if failures else "ok")
