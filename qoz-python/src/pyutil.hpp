#pragma once
// A thin RAII layer over the CPython 3.13 C API: owned references,
// process-wide one-time cells, argument binding with the parameter note,
// and the integer and text conversions the classes share.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qoz::py {

// An owned (strong) reference.
class Ref {
 public:
  Ref() noexcept = default;
  explicit Ref(PyObject* owned) noexcept : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  static Ref borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return Ref(o);
  }
  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// A value created at most once per process and then kept for ever. A thread
// that finds the cell being filled waits on a PyMutex, which lets go of the
// interpreter lock while it blocks; a failed fill leaves the cell empty.
class Cell {
 public:
  template <class Fill>
  PyObject* get(Fill&& fill) {
    if (PyObject* v = value_.load(std::memory_order_acquire)) return v;
    PyMutex_Lock(&mutex_);
    PyObject* v = value_.load(std::memory_order_acquire);
    if (!v) {
      v = fill();  // a new reference, or nullptr with an exception set
      if (v) value_.store(v, std::memory_order_release);
    }
    PyMutex_Unlock(&mutex_);
    return v;  // borrowed: the cell keeps its reference
  }
  PyObject* peek() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> value_{nullptr};
  PyMutex mutex_{};
};

// `module.attr` as a new reference.
PyObject* import_attr(const char* module, const char* attr);
// A cell filled with `module.attr`.
PyObject* cached_attr(Cell& cell, const char* module, const char* attr);

// Adds the note "while processing '{param}'" to the exception being raised.
// Always returns false so callers can `return add_param_note(...)`.
bool add_param_note(const char* param);

// Raises TypeError "'{type}' object is not an instance of '{expected}'"
// ("'None' is not an instance of ..." for None).
void raise_not_instance(PyObject* got, const char* expected);

// An unsigned 64-bit integer from an int or an object with __index__:
// OverflowError when negative or too large, TypeError otherwise.
bool to_u64(PyObject* obj, std::uint64_t& out);

// UTF-8 bytes of a str (UnicodeEncodeError for lone surrogates); TypeError
// naming `str` for anything else.
bool to_utf8(PyObject* obj, std::string& out);

// New str objects (UTF-8 input; invalid bytes are replaced rather than
// failing, though every text the core hands over is valid).
PyObject* new_str(std::string_view text);

// 64 lowercase hexadecimal characters (or any length) of raw bytes.
std::string hex_lower(const std::uint8_t* data, std::size_t n);

// Binding of positional and keyword arguments to named parameters, with
// the host's usual TypeError texts. `names` lists every parameter; the first
// `positional` may come by position; the first `required` are required.
struct Params {
  const char* function;  // for messages: "RunRequest", "run", ...
  const char* const* names;
  int count;
  int positional;
  int required;
};
// Vectorcall form (METH_FASTCALL | METH_KEYWORDS).
bool bind_fast(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
// tp_new form (tuple and dict).
bool bind_tuple(const Params& p, PyObject* args, PyObject* kwargs, PyObject** out);

// Releases the interpreter lock for the lifetime of the object.
class Unlocked {
 public:
  Unlocked() noexcept : state_(PyEval_SaveThread()) {}
  ~Unlocked() { PyEval_RestoreThread(state_); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace qoz::py
