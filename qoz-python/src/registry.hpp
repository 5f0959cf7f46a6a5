#pragma once
// The module's classes and exceptions: each type object is created once per
// process on first use and shared by every import of the module.
#include "qoz-python/src/pyutil.hpp"


#include <cstdint>
#include <exception>
#include <new>

namespace qoz::py {

// The seven classes; nullptr with an exception set when creation fails.
PyTypeObject* run_mode_type();
PyTypeObject* receipt_detail_type();
PyTypeObject* execution_budget_type();
PyTypeObject* run_request_type();
PyTypeObject* receipt_type();
PyTypeObject* recovery_report_type();
PyTypeObject* runtime_type();
// The two host classes of converted values (not module attributes).
PyTypeObject* file_handle_type();
PyTypeObject* unknown_dataclass_type();

// The six exception classes.
enum class QozExc : std::uint8_t { Runtime, Execution, State, Stale, Recovery, Internal };
PyObject* qoz_exception(QozExc which);
// Raises one of them with a single message argument; returns nullptr.
PyObject* raise_qoz(QozExc which, std::string_view message);

// Enumeration members (borrowed singletons).
PyObject* run_mode_member(std::uint8_t value);
PyObject* receipt_detail_member(std::uint8_t value);
bool is_run_mode(PyObject* o);
bool is_receipt_detail(PyObject* o);
std::uint8_t enum_value(PyObject* member);

// The engine word of engine_kind() and Runtime's repr.
inline constexpr const char* kEngineKind = "cpp";

// Turns an escaping C++ exception into a Python exception at a boundary
// that has no containment of its own: nothing crosses into the host
// interpreter.
PyObject* raise_from_current_exception() noexcept;

}  // namespace qoz::py

// Every C entry point's body goes through this, so that no C++ exception
// (std::bad_alloc included) unwinds through the host's frames.
#define QOZ_PY_BOUNDARY(...)                          \
  try {                                               \
    __VA_ARGS__                                       \
  } catch (...) {                                     \
    return ::qoz::py::raise_from_current_exception(); \
  }
