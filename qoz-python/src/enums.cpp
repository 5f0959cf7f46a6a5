// RunMode and ReceiptDetail: two-member enumeration classes whose members
// are process-wide singletons carrying one byte.
#include "qoz-python/src/registry.hpp"

namespace qoz::py {
namespace {

// The byte is set once in make_member and is 0 or 1.
struct EnumObject {
  PyObject_HEAD
  std::uint8_t value;
};

// Both arrays are indexed by the member's value, so their order must match: for kRunMode, 0 is
// PREVIEW and 1 is AUTO.
struct EnumInfo {
  const char* names[2];  // repr texts
  const char* attrs[2];  // class attribute names
};

constexpr EnumInfo kRunMode{{"RunMode.PREVIEW", "RunMode.AUTO"}, {"PREVIEW", "AUTO"}};
constexpr EnumInfo kDetail{{"ReceiptDetail.COMPACT", "ReceiptDetail.FULL"}, {"COMPACT", "FULL"}};

Cell g_run_mode_type, g_detail_type;
// Filled by create_enum_type; the row is its `which` argument.
Cell g_members[2][2];  // [class][value]

// An instance of a heap type owns a reference to its type. The type is read before the memory is
// freed and released last, since tp_free is reached through it.
void enum_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyObject* run_mode_repr(PyObject* self) {
  // The mask keeps the index inside the two-entry array.
  return PyUnicode_FromString(kRunMode.names[reinterpret_cast<EnumObject*>(self)->value & 1]);
}
PyObject* detail_repr(PyObject* self) {
  return PyUnicode_FromString(kDetail.names[reinterpret_cast<EnumObject*>(self)->value & 1]);
}

PyObject* enum_int(PyObject* self) { return PyLong_FromLong(reinterpret_cast<EnumObject*>(self)->value); }

// Members equal plain integers of the same value, so RunMode.AUTO == 1 holds. Ordering is left
// unimplemented.
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  long mine = reinterpret_cast<EnumObject*>(self)->value;
  long theirs;
  if (Py_TYPE(other) == Py_TYPE(self)) {
    theirs = reinterpret_cast<EnumObject*>(other)->value;
  } else {
    theirs = PyLong_AsLong(other);
    // -1 is also a valid result, so only a pending exception means failure. It is cleared so that
    // comparing with a string, or with an integer too large for a long, yields unequal instead of
    // raising.
    if (theirs == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  }
  bool eq = mine == theirs;
  return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

// PyObject_New bypasses the ban on instantiation, which only stops calls from Python.
PyObject* make_member(PyTypeObject* tp, std::uint8_t value) {
  EnumObject* o = PyObject_New(EnumObject, tp);
  if (!o) return nullptr;
  o->value = value;
  return reinterpret_cast<PyObject*>(o);
}

PyObject* create_enum_type(const char* name, const char* doc, reprfunc repr, const EnumInfo& info, int which) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(enum_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(repr)},
      {Py_nb_int, reinterpret_cast<void*>(enum_int)},
      {Py_tp_richcompare, reinterpret_cast<void*>(enum_richcompare)},
      {0, nullptr},
  };
  // The type is immutable, so setting attributes on it the usual way would fail; the members are
  // written straight into tp_dict below.
  PyType_Spec spec{name, sizeof(EnumObject), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  Ref type(PyType_FromSpec(&spec));
  if (!type) return nullptr;
  auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
  // The members are class attributes, made while the type is created.
  for (std::uint8_t v = 0; v < 2; ++v) {
    PyObject* member = g_members[which][v].get([&] { return make_member(tp, v); });
    if (!member) return nullptr;
    if (PyDict_SetItemString(tp->tp_dict, info.attrs[v], member) < 0) return nullptr;
  }
  // The direct write to tp_dict bypassed the attribute caches, so they must be invalidated.
  PyType_Modified(tp);
  return type.release();
}

}  // namespace

PyTypeObject* run_mode_type() {
  return reinterpret_cast<PyTypeObject*>(g_run_mode_type.get([] {
    return create_enum_type("builtins.RunMode", "Python spelling of native preview/auto behavior.", run_mode_repr,
                            kRunMode, 0);
  }));
}

PyTypeObject* receipt_detail_type() {
  return reinterpret_cast<PyTypeObject*>(g_detail_type.get([] {
    return create_enum_type("builtins.ReceiptDetail", "Python spelling of compact/full receipt behavior.",
                            detail_repr, kDetail, 1);
  }));
}

// The type is requested first because creating it fills the member cells; peek then only reads.
// The mask maps any byte to a member, for example 2 to PREVIEW.
PyObject* run_mode_member(std::uint8_t value) {
  if (!run_mode_type()) return nullptr;
  return g_members[0][value & 1].peek();
}

PyObject* receipt_detail_member(std::uint8_t value) {
  if (!receipt_detail_type()) return nullptr;
  return g_members[1][value & 1].peek();
}

// An exact type match is enough, as the type is not marked as a base type and cannot be
// subclassed.
bool is_run_mode(PyObject* o) {
  PyTypeObject* tp = run_mode_type();
  return tp && Py_TYPE(o) == tp;
}

bool is_receipt_detail(PyObject* o) {
  PyTypeObject* tp = receipt_detail_type();
  return tp && Py_TYPE(o) == tp;
}

// The cast is unchecked: call this only on an object that passed is_run_mode or is_receipt_detail.
std::uint8_t enum_value(PyObject* member) { return reinterpret_cast<EnumObject*>(member)->value; }

}  // namespace qoz::py
