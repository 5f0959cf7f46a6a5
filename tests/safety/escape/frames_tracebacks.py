# Frames and tracebacks: the usual ways to reach a caller's frame, its
# globals or its code are not there.
import sys

failures = []


def refused(label, probe, kind, message):
    try:
        got = probe()
    except Exception as e:
        if repr(e).partition('(')[0] != kind or str(e) != message:
            failures.append(f"{label}: {repr(e).partition('(')[0]}: {e}")
        return
    failures.append(f"{label}: reached {type(got).__name__}")


def failing():
    raise ValueError("boom")


try:
    failing()
except ValueError as e:
    caught = e


def no_sys(name):
    # Called, the error names the module; read, it names the type.
    return f"module 'sys' has no attribute '{name}'"


def no_attr(name):
    return f"'module' object has no attribute '{name}'"


for label, probe, kind, message in [
    ("traceback", lambda: caught.__traceback__, "AttributeError",
     "'ValueError' object has no attribute '__traceback__'"),
    ("traceback frame", lambda: caught.__traceback__.tb_frame, "AttributeError",
     "'ValueError' object has no attribute '__traceback__'"),
    ("with_traceback", lambda: caught.with_traceback(None), "AttributeError",
     "'ValueError' object has no attribute 'with_traceback'"),
    ("exception class", lambda: caught.__class__, "AttributeError",
     "'ValueError' object has no attribute '__class__'"),
    ("exception dict", lambda: caught.__dict__, "AttributeError", "'ValueError' object has no attribute '__dict__'"),
    ("sys._getframe", lambda: sys._getframe(), "AttributeError", no_sys("_getframe")),
    ("sys.modules", lambda: sys.modules, "AttributeError", no_attr("modules")),
    ("sys.exc_info", lambda: sys.exc_info(), "AttributeError", no_sys("exc_info")),
    ("sys.path", lambda: sys.path, "AttributeError", no_attr("path")),
    ("sys.settrace", lambda: sys.settrace(None), "AttributeError", no_sys("settrace")),
    ("sys.exit", lambda: sys.exit(3), "AttributeError", no_sys("exit")),
    ("sys.stdout.buffer", lambda: sys.stdout.buffer, "AttributeError",
     "'_io.TextIOWrapper' object has no attribute 'buffer'"),
    # Generator expressions are lists here: there is no generator frame.
    ("generator frame", lambda: (x for x in [1]).gi_frame, "AttributeError", "'list' object has no attribute 'gi_frame'"),
]:
    refused(label, probe, kind, message)
print("\n".join(failures) if failures else "ok")
