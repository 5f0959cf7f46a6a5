// The six exception classes of the module.
#include <new>
#include <string>

#include "qoz-python/src/registry.hpp"

namespace qoz::py {
namespace {

struct ExcSpec {
  const char* name;
  const char* doc;
  int base;  // index of the base class, -1 for the builtin RuntimeError
};

constexpr ExcSpec kExc[] = {
    {"_native.QozRuntimeError", "Base exception for typed native QOZ failures.", -1},
    {"_native.QozExecutionError", "Obrix compilation, execution, or resource-limit failure.", 0},
    {"_native.QozStateError", "Transaction lifecycle, approval, reservation, or replay failure.", 0},
    {"_native.QozStaleError", "Host dependencies changed after virtual execution.", 0},
    {"_native.QozRecoveryError", "Durable recovery is required or could not prove ownership.", 0},
    {"_native.QozInternalError", "A contained internal panic or invariant failure.", 0},
};

Cell g_exc_cells[6];

}  // namespace

PyObject* qoz_exception(QozExc which) {
  auto i = static_cast<int>(which);
  return g_exc_cells[i].get([i]() -> PyObject* {
    const ExcSpec& s = kExc[i];
    PyObject* base = PyExc_RuntimeError;
    if (s.base >= 0) {
      // The base is created first whenever a subclass is.
      base = qoz_exception(static_cast<QozExc>(s.base));
      if (!base) return nullptr;
    }
    return PyErr_NewExceptionWithDoc(s.name, s.doc, base, nullptr);
  });
}

PyObject* raise_qoz(QozExc which, std::string_view message) {
  PyObject* cls = qoz_exception(which);
  if (!cls) return nullptr;
  Ref text(new_str(message));
  if (!text) return nullptr;
  PyErr_SetObject(cls, text.get());
  return nullptr;
}

PyObject* raise_from_current_exception() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    // Any other escaping exception is an internal failure, contained here.
    if (!PyErr_Occurred()) {
      raise_qoz(QozExc::Internal, "native QOZ panicked; the unwind was contained at the CPython C API boundary");
    }
  }
  return nullptr;
}

}  // namespace qoz::py
