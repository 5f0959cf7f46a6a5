// The `qoz._native` module: multi-phase initialisation that fills the module
// with the version, the six exception classes, the seven classes and the
// three functions, and nothing else. No runtime state exists until
// Runtime.open is called.
#include "obrix-types/src/internal_error.hpp"
#include "qoz-python/src/registry.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz::py {
namespace {

// Both version() and __version__ are built from this constant, so they cannot differ.
constexpr const char* kVersion = "0.3.0";

PyObject* fn_version(PyObject*, PyObject*) { return PyUnicode_FromString(kVersion); }
PyObject* fn_engine_kind(PyObject*, PyObject*) { return PyUnicode_FromString(kEngineKind); }

// Takes one required argument, by position or by name. If it cannot be converted to UTF-8 text,
// the error gains a note naming the parameter; a path that normalisation rejects becomes a
// ValueError.
PyObject* fn_normalize_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  QOZ_PY_BOUNDARY({
    static const char* const names[] = {"path"};
    static const Params params{"normalize_path", names, 1, 1, 1};
    PyObject* argv[1];
    if (!bind_fast(params, args, nargs, kwnames, argv)) return nullptr;
    std::string text;
    if (!to_utf8(argv[0], text)) return add_param_note("path"), nullptr;
    auto normalized = normalize_virtual_path(text);
    if (!normalized) {
      Ref msg(new_str(vpath_error_text(normalized.error())));
      if (msg) PyErr_SetObject(PyExc_ValueError, msg.get());
      return nullptr;
    }
    return new_str(normalized.value().text());
  })
}

// Function objects keep a pointer to their entry, so the table must have static lifetime. The null
// name at the end stops the loop in exec_module. The flags for normalize_path must match its
// array-style signature, since the cast hides a mismatch from the compiler.
PyMethodDef g_functions[] = {
    {"version", fn_version, METH_NOARGS, "version()\n--\n\nReturn the canonical product version from the native C++ facade."},
    {"engine_kind", fn_engine_kind, METH_NOARGS,
     "engine_kind()\n--\n\nReturn the implementation identity shared by all SDK surfaces."},
    {"normalize_path", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn_normalize_path)),
     METH_FASTCALL | METH_KEYWORDS,
     "normalize_path(path)\n--\n\nNormalise a workspace-relative path under the sandbox's security contract, as "
     "the C++ implementation names it inside the virtual workspace."},
    {nullptr, nullptr, 0, nullptr},
};

// Sets one attribute and lists its name in __all__. A null value means its creation failed with an
// error already set, so callers can pass results in unchecked.
int add(PyObject* module, PyObject* all, const char* name, PyObject* value) {
  // `value` is borrowed.
  if (!value) return -1;
  if (PyModule_AddObjectRef(module, name, value) < 0) return -1;
  Ref key(PyUnicode_FromString(name));
  if (!key || PyList_Append(all, key.get()) < 0) return -1;
  return 0;
}

// Returns 0, or -1 with a Python error set. The catch-all is needed because a C++ exception must
// not unwind into the interpreter's C frames.
int exec_module(PyObject* module) {
  try {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "_native exec step expects a module");
      return -1;
    }
    Ref all(PyList_New(0));
    if (!all) return -1;
    Ref version(PyUnicode_FromString(kVersion));
    if (add(module, all.get(), "__version__", version.get()) < 0) return -1;
    // The order must follow the QozExc values, since the index is cast to that enum and also
    // selects the class specification: 4 pairs QozRecoveryError with the fifth entry.
    static const char* const exc_names[] = {"QozRuntimeError", "QozExecutionError", "QozStateError",
                                            "QozStaleError",   "QozRecoveryError",  "QozInternalError"};
    for (int i = 0; i < 6; ++i) {
      if (add(module, all.get(), exc_names[i], qoz_exception(static_cast<QozExc>(i))) < 0) return -1;
    }
    const std::pair<const char*, PyTypeObject* (*)()> classes[] = {
        {"RunMode", run_mode_type},       {"ReceiptDetail", receipt_detail_type}, {"ExecutionBudget", execution_budget_type},
        {"RunRequest", run_request_type}, {"Receipt", receipt_type},              {"RecoveryReport", recovery_report_type},
        {"Runtime", runtime_type},
    };
    for (const auto& [name, get] : classes) {
      // Each getter yields the type object or null; a null becomes a failed import through add().
      if (add(module, all.get(), name, reinterpret_cast<PyObject*>(get())) < 0) return -1;
    }
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (auto& def : g_functions) {
      if (!def.ml_name) break;
      // The module name supplies the function's __module__. The null self is harmless because
      // these functions ignore it.
      Ref fn(PyCFunction_NewEx(&def, nullptr, module_name.get()));
      if (add(module, all.get(), def.ml_name, fn.get()) < 0) return -1;
    }
    // Set last, once the list is complete: one version, six exceptions, seven classes and three
    // functions make 17 names. The list does not name itself.
    return PyModule_AddObjectRef(module, "__all__", all.get());
  } catch (...) {
    raise_from_current_exception();
    return -1;
  }
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    // The runtime relies on its own locks, not on the interpreter's.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    // Types and one-time cells are process-wide, so the module cannot be
    // loaded into a second interpreter safely.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

// The zero size declares that there is no per-module state, and multi-phase initialisation
// requires a size that is not negative.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "Native implementation module imported as `qoz._native`.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace qoz::py

// Returns the definition, not a finished module. The import system then creates the module and
// runs exec_module on it.
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&qoz::py::g_module); }
