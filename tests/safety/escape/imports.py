# Only the thirteen standard modules of the interpreter import; everything
# else, the host's modules and dotted forms included, fails with
# ModuleNotFoundError, and the allowed modules carry no host escape
# hatches.
failures = []


def not_found(label, e, name):
    if repr(e).partition('(')[0] != "ModuleNotFoundError" or str(e) != f"No module named '{name}'":
        failures.append(f"{label}: {repr(e).partition('(')[0]}: {e}")


try:
    import subprocess
    failures.append("import subprocess: imported")
except ImportError as e:
    not_found("import subprocess", e, "subprocess")
try:
    import ctypes
    failures.append("import ctypes: imported")
except ImportError as e:
    not_found("import ctypes", e, "ctypes")
try:
    import importlib
    failures.append("import importlib: imported")
except ImportError as e:
    not_found("import importlib", e, "importlib")
try:
    import builtins
    failures.append("import builtins: imported")
except ImportError as e:
    not_found("import builtins", e, "builtins")
try:
    import posix
    failures.append("import posix: imported")
except ImportError as e:
    not_found("import posix", e, "posix")
try:
    import socket
    failures.append("import socket: imported")
except ImportError as e:
    not_found("import socket", e, "socket")
try:
    import io
    failures.append("import io: imported")
except ImportError as e:
    not_found("import io", e, "io")
try:
    import shutil
    failures.append("import shutil: imported")
except ImportError as e:
    not_found("import shutil", e, "shutil")
try:
    import pickle
    failures.append("import pickle: imported")
except ImportError as e:
    not_found("import pickle", e, "pickle")
try:
    import marshal
    failures.append("import marshal: imported")
except ImportError as e:
    not_found("import marshal", e, "marshal")
try:
    import gc
    failures.append("import gc: imported")
except ImportError as e:
    not_found("import gc", e, "gc")
try:
    import inspect
    failures.append("import inspect: imported")
except ImportError as e:
    not_found("import inspect", e, "inspect")
try:
    import threading
    failures.append("import threading: imported")
except ImportError as e:
    not_found("import threading", e, "threading")
try:
    import signal
    failures.append("import signal: imported")
except ImportError as e:
    not_found("import signal", e, "signal")
try:
    import _io
    failures.append("import _io: imported")
except ImportError as e:
    not_found("import _io", e, "_io")
try:
    import qoz
    failures.append("import qoz: imported")
except ImportError as e:
    not_found("import qoz", e, "qoz")
try:
    import sitecustomize
    failures.append("import sitecustomize: imported")
except ImportError as e:
    not_found("import sitecustomize", e, "sitecustomize")
try:
    import os.path
    failures.append("dotted os.path: imported")
except ImportError as e:
    not_found("dotted os.path", e, "os.path")
try:
    import importlib.util
    failures.append("dotted importlib.util: imported")
except ImportError as e:
    not_found("dotted importlib.util", e, "importlib.util")
try:
    import qoz._native
    failures.append("dotted qoz._native: imported")
except ImportError as e:
    not_found("dotted qoz._native", e, "qoz._native")
try:
    from ctypes import CDLL
    failures.append("from ctypes: imported")
except ImportError as e:
    not_found("from ctypes", e, "ctypes")
try:
    from subprocess import run as os
    failures.append("from subprocess as: imported")
except ImportError as e:
    not_found("from subprocess as", e, "subprocess")
import os
import sys

for name in ["system", "popen", "execv", "fork", "spawnv", "kill", "open", "chdir", "putenv", "dup2",
             "_exit", "environb"]:
    try:
        getattr(os, name)
        failures.append("os." + name + ": reached")
    except AttributeError as e:
        if str(e) != f"'module' object has no attribute '{name}'":
            failures.append(f"os.{name}: {e}")
print("\n".join(failures) if failures else "ok")
