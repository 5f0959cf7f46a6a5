/*
 * Converts between Python objects and C++ values and binds call arguments for native functions.
 * The binders first empty the output slots, then check the positional count, place positional and
 * keyword values, and finally look for missing required ones. Callers pass the bound, borrowed
 * values to the converters. Failures leave a Python exception set and are reported as false or
 * null, so callers just return.
 */
#include "qoz-python/src/pyutil.hpp"

#include <cstring>
#include <string>

namespace qoz::py {

PyObject* import_attr(const char* module, const char* attr) {
  Ref mod(PyImport_ImportModule(module));
  if (!mod) return nullptr;
  return PyObject_GetAttrString(mod.get(), attr);
}

// A cell is not keyed by the names, so each one must serve a single module and attribute.
PyObject* cached_attr(Cell& cell, const char* module, const char* attr) {
  return cell.get([&] { return import_attr(module, attr); });
}

// Returns false in every case, letting a failing caller return it directly. The pending exception
// is taken off first because add_note is a Python call, and is then put back.
bool add_param_note(const char* param) {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return false;
  Ref note(PyUnicode_FromFormat("while processing '%s'", param));
  if (note) {
    Ref r(PyObject_CallMethod(exc, "add_note", "O", note.get()));
    if (!r) {
      // The note is a courtesy; keep the original error.
      PyErr_Clear();
    }
  } else {
    PyErr_Clear();
  }
  // This call takes over the reference, so exc is not released here.
  PyErr_SetRaisedException(exc);
  return false;
}

// None is reported by value, anything else by type: 5 where str is expected gives "'int' object is
// not an instance of 'str'".
void raise_not_instance(PyObject* got, const char* expected) {
  if (got == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    Ref name(PyType_GetName(Py_TYPE(got)));
    if (!name) return;
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
  }
}

// Accepts ints and objects with __index__, so a float is refused. The output is written only on
// success.
bool to_u64(PyObject* obj, std::uint64_t& out) {
  Ref num;
  if (PyLong_Check(obj)) {
    num = Ref::borrow(obj);
  } else {
    num = Ref(PyNumber_Index(obj));
    if (!num) return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(num.get());
  // The error marker equals the legal value 18446744073709551615, so the error indicator has to be
  // checked too.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // A negative int gives OverflowError already; keep the host's texts.
    return false;
  }
  out = v;
  return true;
}

bool to_utf8(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    raise_not_instance(obj, "str");
    return false;
  }
  Py_ssize_t n = 0;
  // The buffer belongs to the str object, so it is copied. The explicit length keeps embedded NUL
  // characters, and lone surrogates make the call fail.
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  if (!s) return false;
  out.assign(s, static_cast<std::size_t>(n));
  return true;
}

// Invalid UTF-8 becomes U+FFFD instead of raising, so error texts with stray bytes can still be
// shown.
PyObject* new_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

std::string hex_lower(const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first: 0xA5 gives digit 10, 'a', and then '5'.
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

namespace {

int find_name(const Params& p, PyObject* key) {
  for (int i = 0; i < p.count; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, p.names[i]) == 0) return i;
  }
  return -1;
}

// With a limit of 2, a third positional argument gives "takes at most 2 positional arguments (3
// given)".
bool check_positional(const Params& p, Py_ssize_t nargs) {
  if (nargs <= p.positional) return true;
  if (p.positional == 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes no positional arguments", p.function);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional argument%s (%zd given)", p.function,
                 p.positional, p.positional == 1 ? "" : "s", nargs);
  }
  return false;
}

bool place_keyword(const Params& p, PyObject* key, PyObject* value, Py_ssize_t nargs, PyObject** out) {
  int i = PyUnicode_Check(key) ? find_name(p, key) : -1;
  if (i < 0) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", p.function, key);
    return false;
  }
  // A filled slot means a duplicate. For normalize_path("a", path="b") the index 0 is below nargs
  // 1, so the message names both the keyword and position 1.
  if (out[i] != nullptr) {
    if (i < nargs) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)", p.function,
                   p.names[i], i + 1);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", p.function, p.names[i]);
    }
    return false;
  }
  out[i] = value;
  return true;
}

// Tests only the leading slots, so required parameters must be listed first. Optional ones stay
// null.
bool check_required(const Params& p, PyObject** out) {
  for (int i = 0; i < p.required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", p.function, p.names[i], i + 1);
      return false;
    }
  }
  return true;
}

}  // namespace

// The out array needs room for p.count entries and receives borrowed references, valid while the
// caller's arguments live.
bool bind_fast(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  for (int i = 0; i < p.count; ++i) out[i] = nullptr;
  if (!check_positional(p, nargs)) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames) {
    Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      // Keyword values follow the positional ones in the same array: with nargs 1, the first is
      // args[1].
      if (!place_keyword(p, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], nargs, out)) return false;
    }
  }
  return check_required(p, out);
}

// The same binding for the tuple and dict convention used by type constructors; either container
// may be null.
bool bind_tuple(const Params& p, PyObject* args, PyObject* kwargs, PyObject** out) {
  for (int i = 0; i < p.count; ++i) out[i] = nullptr;
  Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
  if (!check_positional(p, nargs)) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(p, key, value, nargs, out)) return false;
    }
  }
  return check_required(p, out);
}

}  // namespace qoz::py
