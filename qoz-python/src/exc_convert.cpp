// exception_to_python: sandbox exception types as host exception instances.
#include "qoz-python/src/convert.hpp"

namespace qoz::py {
namespace {

using obrix::ExcType;

// Each cell holds one class looked up in a Python module, so the import and attribute lookup run
// through the cell rather than at each conversion.
Cell g_frozen, g_unsupported, g_pattern;

// Maps a sandbox type to a builtin class. The pointer is borrowed, and null is not an error: no
// exception is set, and it tells exception_to_python to go on to its second switch.
PyObject* builtin_class(ExcType t) {
  switch (t) {
    case ExcType::Exception: return PyExc_Exception;
    case ExcType::BaseException: return PyExc_BaseException;
    case ExcType::SystemExit: return PyExc_SystemExit;
    case ExcType::KeyboardInterrupt: return PyExc_KeyboardInterrupt;
    case ExcType::ArithmeticError: return PyExc_ArithmeticError;
    case ExcType::OverflowError: return PyExc_OverflowError;
    case ExcType::ZeroDivisionError: return PyExc_ZeroDivisionError;
    case ExcType::LookupError: return PyExc_LookupError;
    case ExcType::IndexError: return PyExc_IndexError;
    case ExcType::KeyError: return PyExc_KeyError;
    case ExcType::RuntimeError: return PyExc_RuntimeError;
    case ExcType::NotImplementedError: return PyExc_NotImplementedError;
    case ExcType::RecursionError: return PyExc_RecursionError;
    case ExcType::AttributeError: return PyExc_AttributeError;
    case ExcType::NameError: return PyExc_NameError;
    case ExcType::UnboundLocalError: return PyExc_UnboundLocalError;
    case ExcType::ValueError: return PyExc_ValueError;
    case ExcType::ImportError: return PyExc_ImportError;
    case ExcType::ModuleNotFoundError: return PyExc_ModuleNotFoundError;
    case ExcType::OSError: return PyExc_OSError;
    case ExcType::FileNotFoundError: return PyExc_FileNotFoundError;
    case ExcType::FileExistsError: return PyExc_FileExistsError;
    case ExcType::IsADirectoryError: return PyExc_IsADirectoryError;
    case ExcType::NotADirectoryError: return PyExc_NotADirectoryError;
    case ExcType::PermissionError: return PyExc_PermissionError;
    case ExcType::TimeoutError: return PyExc_TimeoutError;
    case ExcType::AssertionError: return PyExc_AssertionError;
    case ExcType::MemoryError: return PyExc_MemoryError;
    case ExcType::StopIteration: return PyExc_StopIteration;
    case ExcType::SyntaxError: return PyExc_SyntaxError;
    case ExcType::TypeError: return PyExc_TypeError;
    // The Unicode and JSON errors carry no position or document here, so
    // they become plain ValueErrors.
    case ExcType::UnicodeDecodeError:
    // The builtin UnicodeDecodeError and UnicodeEncodeError constructors take five arguments, so
    // the one-argument call in exception_to_python would fail with them.
    case ExcType::UnicodeEncodeError:
    case ExcType::JsonDecodeError: return PyExc_ValueError;
    default: return nullptr;
  }
}

PyObject* pattern_error_class() {
  return g_pattern.get([] {
    // The running host's version decides the class name.
    bool new_name = Py_Version >= 0x030D0000;
    // Py_Version packs the major and minor numbers in its top bytes: 3.13 gives 0x030D in the
    // upper half and selects PatternError, while 3.12 gives 0x030C and selects error.
    return import_attr("re", new_name ? "PatternError" : "error");
  });
}

}  // namespace

PyObject* frozen_instance_error_class() { return cached_attr(g_frozen, "dataclasses", "FrozenInstanceError"); }

// Returns a new exception instance without raising it, or null with a Python error set. An absent
// message is passed as an empty string, so the instance still has one argument.
PyObject* exception_to_python(obrix::ExcType type, const std::optional<std::string>& message) {
  Ref text(new_str(message ? *message : std::string()));
  if (!text) return nullptr;
  if (PyObject* cls = builtin_class(type)) return PyObject_CallOneArg(cls, text.get());
  PyObject* cls = nullptr;
  // Each case pairs the wanted class with a builtin fallback. For the first two the fallback is a
  // base of the wanted class, so host code catching AttributeError or OSError still matches.
  PyObject* fallback = PyExc_RuntimeError;
  switch (type) {
    case ExcType::FrozenInstanceError:
      cls = frozen_instance_error_class();
      fallback = PyExc_AttributeError;
      break;
    case ExcType::UnsupportedOperation:
      cls = cached_attr(g_unsupported, "io", "UnsupportedOperation");
      fallback = PyExc_OSError;
      break;
    // Reached by whatever type neither builtin_class nor the two cases above name.
    default:
      cls = pattern_error_class();
      fallback = PyExc_RuntimeError;
      break;
  }
  if (cls) {
    if (PyObject* instance = PyObject_CallOneArg(cls, text.get())) return instance;
  }
  // A failed lookup or constructor leaves its error pending. It has to go before the fallback is
  // called, since Python code must not be called with an exception set.
  PyErr_Clear();
  return PyObject_CallOneArg(fallback, text.get());
}

}  // namespace qoz::py
