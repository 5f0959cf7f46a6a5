// ExecutionBudget and RunRequest: every argument is converted into owned
// native data once, at construction, so runtime calls never touch a Python
// object with the interpreter lock released.
#include "qoz-python/src/request.hpp"

#include <memory>

namespace qoz::py {

// The position in this table is the cap's index everywhere: in the defaults, in BudgetCaps, in the
// getter closures and in the fixed indexes of budget_repr. Moving or inserting a name means
// changing all of them together.
const char* const kBudgetNames[kBudgetCaps] = {
    "max_program_bytes", "max_duration_ms",       "max_recursion_depth", "max_memory_bytes", "max_os_calls",
    "max_read_bytes",    "max_write_bytes",       "max_io_call_bytes",   "max_path_bytes",   "max_directory_entries",
    "max_output_bytes",  "max_result_bytes",      "max_exception_bytes",
};

// Same order as kBudgetNames: index 1 is max_duration_ms at 1'000, one second, and index 3 is
// max_memory_bytes at 268'435'456, which is 256 MiB.
const std::uint64_t kBudgetDefaults[kBudgetCaps] = {
    1'048'576, 1'000, 512, 268'435'456, 10'000, 67'108'864, 67'108'864, 4'194'304, 16'384, 100'000,
    1'048'576, 1'048'576, 262'144,
};

namespace {

// Each holds its type for the life of the process once the first use has created it.
Cell g_budget_type, g_request_type;

// ---- ExecutionBudget ----

PyObject* new_budget(PyTypeObject* tp, const BudgetCaps& caps) {
  auto* o = reinterpret_cast<BudgetObject*>(tp->tp_alloc(tp, 0));
  if (!o) return nullptr;
  // tp_alloc returns zeroed memory without running a constructor, so the member is constructed in
  // place.
  new (&o->budget) BudgetCaps(caps);
  return reinterpret_cast<PyObject*>(o);
}

// The two zeros in params make every cap keyword-only and optional, so ExecutionBudget() is valid.
PyObject* budget_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  QOZ_PY_BOUNDARY({
    static const Params params{"ExecutionBudget", kBudgetNames, kBudgetCaps, 0, 0};
    PyObject* argv[kBudgetCaps];
    if (!bind_tuple(params, args, kwargs, argv)) return nullptr;
    BudgetCaps caps;
    for (int i = 0; i < kBudgetCaps; ++i) {
      // A missing argument and an explicit None both keep the value that BudgetCaps starts with. A
      // 0 is not skipped; it goes through to_u64 like other numbers.
      if (argv[i] == nullptr || argv[i] == Py_None) continue;
      if (!to_u64(argv[i], caps.caps[i])) {
        // The note names the cap at fault, which the conversion error alone does not tell when
        // several are passed.
        add_param_note(kBudgetNames[i]);
        return nullptr;
      }
    }
    return new_budget(tp, caps);
  })
}

// No destructor is run for the budget member, so it may only hold data that needs none.
void budget_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

// One getter serves all caps: the closure pointer is not an address but the index stored by
// create_budget_type.
PyObject* budget_get(PyObject* self, void* closure) {
  auto i = reinterpret_cast<std::intptr_t>(closure);
  return PyLong_FromUnsignedLongLong(reinterpret_cast<BudgetObject*>(self)->budget.caps[i]);
}

PyObject* budget_repr(PyObject* self) {
  const auto& c = reinterpret_cast<BudgetObject*>(self)->budget.caps;
  // The indexes follow kBudgetNames, so c[3] is max_memory_bytes. The casts are needed because
  // uint64_t may be unsigned long, while %llu reads an unsigned long long.
  return PyUnicode_FromFormat(
      "ExecutionBudget(max_duration_ms=%llu, max_memory_bytes=%llu, max_os_calls=%llu, max_read_bytes=%llu, "
      "max_write_bytes=%llu)",
      static_cast<unsigned long long>(c[1]), static_cast<unsigned long long>(c[3]),
      static_cast<unsigned long long>(c[4]), static_cast<unsigned long long>(c[5]),
      static_cast<unsigned long long>(c[6]));
}

// One entry more than there are caps, for the terminator. It has static storage because the type's
// descriptors keep pointing into it.
PyGetSetDef g_budget_getset[kBudgetCaps + 1];

PyObject* create_budget_type() {
  // This runs as the fill of g_budget_type, so the cell's lock keeps other threads out while the
  // table is written. A retry after a failure writes the same values again.
  for (int i = 0; i < kBudgetCaps; ++i) {
    g_budget_getset[i] = PyGetSetDef{kBudgetNames[i], budget_get, nullptr, nullptr,
                                     reinterpret_cast<void*>(static_cast<std::intptr_t>(i))};
  }
  g_budget_getset[kBudgetCaps] = PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr};
  static const char doc[] =
      "ExecutionBudget(*, max_program_bytes=None, max_duration_ms=None, max_recursion_depth=None, "
      "max_memory_bytes=None, max_os_calls=None, max_read_bytes=None, max_write_bytes=None, "
      "max_io_call_bytes=None, max_path_bytes=None, max_directory_entries=None, max_output_bytes=None, "
      "max_result_bytes=None, max_exception_bytes=None)\n--\n\nRequest-scoped hard resource caps.";
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_new, reinterpret_cast<void*>(budget_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(budget_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(budget_repr)},
      {Py_tp_getset, g_budget_getset},
      {0, nullptr},
  };
  // Python may instantiate this type but not subclass it, as the base type flag is absent. That is
  // why request_new can compare the exact type.
  PyType_Spec spec{"builtins.ExecutionBudget", sizeof(BudgetObject), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return PyType_FromSpec(&spec);
}

// ---- RunRequest ----

const char* const kRequestNames[] = {"code", "intent", "mode", "detail", "budget"};

// Only code may be given by position, and only code is required. The native data stays in a
// unique_ptr until the object exists, so every early return frees it. Where the comma operator is
// used, the note is added first and nullptr is what gets returned.
PyObject* request_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  QOZ_PY_BOUNDARY({
    static const Params params{"RunRequest", kRequestNames, 5, 1, 1};
    PyObject* argv[5];
    if (!bind_tuple(params, args, kwargs, argv)) return nullptr;
    auto data = std::make_unique<RequestData>();
    if (!to_utf8(argv[0], data->code)) return add_param_note("code"), nullptr;
    if (argv[1] && argv[1] != Py_None) {
      // An intent of "" is stored as a present, empty string and reads back as "", while None
      // leaves the field empty and reads back as None.
      std::string intent;
      if (!to_utf8(argv[1], intent)) return add_param_note("intent"), nullptr;
      data->intent = std::move(intent);
    }
    if (argv[2] && argv[2] != Py_None) {
      if (!is_run_mode(argv[2])) {
        // An exception may already be set by the check itself; it is kept, and the TypeError is
        // raised only when there is none.
        if (!PyErr_Occurred()) raise_not_instance(argv[2], "RunMode");
        return add_param_note("mode"), nullptr;
      }
      // Stored as a plain number so that the request holds no enum object; request_mode turns it
      // back into the member.
      data->mode = enum_value(argv[2]);
    }
    if (argv[3] && argv[3] != Py_None) {
      if (!is_receipt_detail(argv[3])) {
        if (!PyErr_Occurred()) raise_not_instance(argv[3], "ReceiptDetail");
        return add_param_note("detail"), nullptr;
      }
      data->detail = enum_value(argv[3]);
    }
    if (argv[4] && argv[4] != Py_None) {
      PyTypeObject* bt = execution_budget_type();
      // A null type means its creation failed with an exception set, which the check below
      // preserves. The exact comparison makes the cast that follows valid.
      if (!bt || Py_TYPE(argv[4]) != bt) {
        if (!PyErr_Occurred()) raise_not_instance(argv[4], "ExecutionBudget");
        return add_param_note("budget"), nullptr;
      }
      // The caps are copied, so the request does not depend on the budget object staying alive.
      data->budget = reinterpret_cast<BudgetObject*>(argv[4])->budget;
    }
    auto* o = reinterpret_cast<RequestObject*>(tp->tp_alloc(tp, 0));
    if (!o) return nullptr;
    o->data = data.release();
    return reinterpret_cast<PyObject*>(o);
  })
}

void request_dealloc(PyObject* self) {
  delete reinterpret_cast<RequestObject*>(self)->data;
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

// The reference is valid only while self is alive.
const RequestData& rq(PyObject* self) { return *reinterpret_cast<RequestObject*>(self)->data; }

PyObject* request_code(PyObject* self, void*) { return new_str(rq(self).code); }
PyObject* request_intent(PyObject* self, void*) {
  if (!rq(self).intent) Py_RETURN_NONE;
  return new_str(*rq(self).intent);
}
// The member functions return borrowed references, so a new one is made for the caller; the X form
// lets nullptr through when the lookup failed.
PyObject* request_mode(PyObject* self, void*) { return Py_XNewRef(run_mode_member(rq(self).mode)); }
PyObject* request_detail(PyObject* self, void*) { return Py_XNewRef(receipt_detail_member(rq(self).detail)); }
// Builds a new ExecutionBudget on each read, so req.budget is req.budget is False although the
// caps are equal.
PyObject* request_budget(PyObject* self, void*) {
  PyTypeObject* bt = execution_budget_type();
  if (!bt) return nullptr;
  QOZ_PY_BOUNDARY({ return new_budget(bt, rq(self).budget); })
}

PyObject* request_repr(PyObject* self) {
  const RequestData& d = rq(self);
  // Prints the size of the code and not its text. The size counts UTF-8 bytes, so a code of "é"
  // shows 2. Mode 0 prints as Preview and other values as Auto.
  return PyUnicode_FromFormat("RunRequest(code_bytes=%zu, mode=%s, detail=%s)", d.code.size(),
                              d.mode ? "Auto" : "Preview", d.detail ? "Full" : "Compact");
}

PyGetSetDef g_request_getset[] = {
    {"code", request_code, nullptr, nullptr, nullptr},
    {"intent", request_intent, nullptr, nullptr, nullptr},
    {"mode", request_mode, nullptr, nullptr, nullptr},
    {"detail", request_detail, nullptr, nullptr, nullptr},
    {"budget", request_budget, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* create_request_type() {
  // The part before the "--" line is taken by Python as the text signature and is left out of
  // __doc__.
  static const char doc[] =
      "RunRequest(code, *, intent=None, mode=None, detail=None, budget=None)\n--\n\n"
      "One owned Python request converted exactly once before the GIL is released.";
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_new, reinterpret_cast<void*>(request_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(request_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(request_repr)},
      {Py_tp_getset, g_request_getset},
      {0, nullptr},
  };
  PyType_Spec spec{"builtins.RunRequest", sizeof(RequestObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                   slots};
  return PyType_FromSpec(&spec);
}

// Accepts both cases: 'b' and 'B' give 11. The result -1 cannot be mistaken for a digit, as those
// run from 0 to 15.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

PyTypeObject* execution_budget_type() {
  return reinterpret_cast<PyTypeObject*>(g_budget_type.get(create_budget_type));
}

PyTypeObject* run_request_type() {
  return reinterpret_cast<PyTypeObject*>(g_request_type.get(create_request_type));
}

// The pointer returned is borrowed from the request object, so the caller must keep a reference to
// arg for as long as it uses the data, also while the interpreter lock is released.
const RequestData* extract_request(PyObject* arg) {
  PyTypeObject* tp = run_request_type();
  if (!tp) return nullptr;
  if (Py_TYPE(arg) != tp) {
    raise_not_instance(arg, "RunRequest");
    add_param_note("request");
    return nullptr;
  }
  return reinterpret_cast<RequestObject*>(arg)->data;
}

// On failure an exception is set and out may already hold some decoded bytes, so it is meaningful
// only when this returns true.
bool parse_transaction_id(PyObject* text, std::array<std::uint8_t, 32>& out) {
  std::string bytes;
  if (!to_utf8(text, bytes)) return false;
  // The length is checked in UTF-8 bytes before decoding, so the loop can read bytes[i + 1]
  // without a bounds check.
  if (bytes.size() != 64) {
    PyErr_Format(PyExc_ValueError, "digest must be 64 hexadecimal bytes, got %zu", bytes.size());
    return false;
  }
  // Takes two characters per step, high digit first, and tests them separately so that the error
  // gives the exact index of the bad one.
  for (std::size_t i = 0; i < 64; i += 2) {
    int hi = hex_value(static_cast<unsigned char>(bytes[i]));
    if (hi < 0) {
      PyErr_Format(PyExc_ValueError, "digest contains non-hexadecimal byte at index %zu", i);
      return false;
    }
    int lo = hex_value(static_cast<unsigned char>(bytes[i + 1]));
    if (lo < 0) {
      PyErr_Format(PyExc_ValueError, "digest contains non-hexadecimal byte at index %zu", i + 1);
      return false;
    }
    // The shift binds tighter than the or: "a3" gives 10 << 4 | 3, which is 163. The pair at i =
    // 62 fills out[31], the last byte.
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace qoz::py
