// ObrixFileHandle and UnknownDataclass: host classes for sandbox values that
// Python has no counterpart for. Neither is an attribute of the module.
#include <memory>
#include <string>
#include <vector>

#include "obrix-types/src/format.hpp"
#include "obrix/src/values/siphash.hpp"
#include "qoz-python/src/convert.hpp"

namespace qoz::py {
namespace {

// ---------------------------------------------------------------- ObrixFileHandle

struct FileHandleObject {
  // The object header has to come first, because fh() and the allocator cast between PyObject* and
  // this struct.
  PyObject_HEAD
  std::string* path;
  // Stored by value. Deallocation frees only the path string and runs no destructor for this
  // field.
  obrix::FileMode mode;
  std::uint64_t position;
};

// One cell per type object; file_handle_type() and unknown_dataclass_type() fill them on demand.
Cell g_file_handle_type, g_dataclass_type;

FileHandleObject* fh(PyObject* self) { return reinterpret_cast<FileHandleObject*>(self); }

// Shared by the Python constructor and new_file_handle. The object owns its own heap copy of the
// path, which file_handle_dealloc deletes. Generic allocation also takes a reference to the heap
// type, and the deallocator gives it back.
PyObject* alloc_file_handle(PyTypeObject* tp, std::string path, obrix::FileMode mode, std::uint64_t position) {
  auto* o = reinterpret_cast<FileHandleObject*>(tp->tp_alloc(tp, 0));
  if (!o) return nullptr;
  o->path = new std::string(std::move(path));
  o->mode = mode;
  o->position = position;
  return reinterpret_cast<PyObject*>(o);
}

// Path and mode are required and may be positional, while position can only be given by name and
// defaults to 0. Everything is converted and checked before allocation, so a bad argument never
// leaves a half-built handle. A Python error is set whenever null is returned.
PyObject* file_handle_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  QOZ_PY_BOUNDARY({
    static const char* const names[] = {"path", "mode", "position"};
    static const Params params{"ObrixFileHandle", names, 3, 2, 2};
    PyObject* argv[3];
    if (!bind_tuple(params, args, kwargs, argv)) return nullptr;
    std::string path, mode_text;
    if (!to_utf8(argv[0], path) || !to_utf8(argv[1], mode_text)) return nullptr;
    std::uint64_t position = 0;
    if (argv[2]) {
      // Stricter than to_u64 alone, which would also take an object that merely has __index__. A
      // bool passes, being an int subclass, so True becomes position 1.
      if (!PyLong_Check(argv[2])) {
        raise_not_instance(argv[2], "int");
        return nullptr;
      }
      // A negative value or one above 2^64 - 1 fails here with the host's own OverflowError.
      if (!to_u64(argv[2], position)) return nullptr;
    }
    auto mode = obrix::FileMode::parse(mode_text);
    if (!mode) {
      // The parser's message becomes the ValueError text. If building the string fails, that error
      // stays set instead.
      Ref msg(new_str(mode.error()));
      if (msg) PyErr_SetObject(PyExc_ValueError, msg.get());
      return nullptr;
    }
    return alloc_file_handle(tp, std::move(path), mode.value(), position);
  })
}

// The type pointer is read before tp_free releases the memory it is read from. The type's
// reference is dropped last, because tp_free is itself reached through the type.
void file_handle_dealloc(PyObject* self) {
  delete fh(self)->path;
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

// The getters build a new Python object from the C++ fields at each access, so nothing handed out
// can change the handle.
PyObject* fh_path(PyObject* self, void*) { return new_str(*fh(self)->path); }
PyObject* fh_mode(PyObject* self, void*) { return new_str(fh(self)->mode.text()); }
PyObject* fh_position(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(fh(self)->position); }
PyObject* fh_binary(PyObject* self, void*) { return PyBool_FromLong(fh(self)->mode.binary); }
PyObject* fh_readable(PyObject* self, void*) { return PyBool_FromLong(fh(self)->mode.readable()); }
PyObject* fh_writable(PyObject* self, void*) { return PyBool_FromLong(fh(self)->mode.writable()); }

// Path and mode are written as quoted string literals. The position is left out, so handles that
// differ only in position have the same repr.
PyObject* file_handle_repr(PyObject* self) {
  QOZ_PY_BOUNDARY({
    std::string text = "ObrixFileHandle(path=";
    obrix::format_str_repr(text, *fh(self)->path);
    text += ", mode=";
    obrix::format_str_repr(text, fh(self)->mode.text());
    text += ")";
    return new_str(text);
  })
}

// Null setters make the attributes read-only from Python, and the all-null row ends the table.
PyGetSetDef g_fh_getset[] = {
    {"path", fh_path, nullptr, "Virtual sandbox path of the open file. Always POSIX-style; never a host path.",
     nullptr},
    {"mode", fh_mode, nullptr, "Canonical `open()` mode string (e.g. `'r'`, `'rb'`, `'w+'`).", nullptr},
    {"position", fh_position, nullptr,
     "Current position for sized/line/seek operations: char index in text\nmode, byte index in binary mode. `0` for "
     "freshly opened files.",
     nullptr},
    {"binary", fh_binary, nullptr, "`True` if the underlying mode opens the file in binary form (`'rb'`, `'wb'`, \u2026).",
     nullptr},
    {"readable", fh_readable, nullptr, "`True` if the file's mode permits `read()`.", nullptr},
    {"writable", fh_writable, nullptr, "`True` if the file's mode permits `write()`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* create_file_handle_type() {
  static const char doc[] =
      "ObrixFileHandle(path, mode, *, position=0)\n--\n\n"
      "A file that the sandboxed program opened, as plain read-only data: its virtual path, mode and position. "
      "It is never an open host file and holds no resource.";
  // This array and the spec are read while the type is created, but the type keeps pointing at
  // g_fh_getset, so that table must have static lifetime.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_new, reinterpret_cast<void*>(file_handle_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(file_handle_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(file_handle_repr)},
      {Py_tp_getset, g_fh_getset},
      {0, nullptr},
  };
  // Without the base-type flag Python code cannot subclass this type, so file_handle_new sees no
  // larger layout. It needs no garbage collection support because an instance owns a string and
  // plain values but no Python objects that could form a cycle.
  PyType_Spec spec{"quastel_obrix.ObrixFileHandle", sizeof(FileHandleObject), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return PyType_FromSpec(&spec);
}

// ---------------------------------------------------------------- UnknownDataclass

struct DataclassObject {
  // As with the file handle, the header must stay first for the casts in dc() and
  // new_unknown_dataclass.
  PyObject_HEAD
  std::string* name;
  // The declared names, in the order that repr, hashing and __dataclass_fields__ follow. The list
  // is independent of attrs: a declared field may have no value, and attrs may hold names that are
  // not declared.
  std::vector<std::string>* fields;
  // An owned reference. It is null after dc_clear has run, so code that reads it must check first.
  PyObject* attrs;  // dict
  // Fixed at creation. It decides both whether hashing is allowed and whether assignment is
  // refused.
  bool frozen;
};

DataclassObject* dc(PyObject* self) { return reinterpret_cast<DataclassObject*>(self); }

// Objects from the host's dataclasses module, needed only when the compatibility getters run.
Cell g_field_marker, g_missing, g_field_class, g_params_class;

// Reports the references the instance owns. The type is visited too because instances of a heap
// type hold a reference to it; omitting either would hide a cycle from the collector.
int dc_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(dc(self)->attrs);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Breaks cycles such as an instance stored among its own attribute values. Py_CLEAR nulls the
// field before dropping the reference, so code run by that release sees no dangling pointer.
int dc_clear(PyObject* self) {
  Py_CLEAR(dc(self)->attrs);
  return 0;
}

// Untracking comes first so that a collection started while the attributes are released cannot
// traverse a partly destroyed object. The type reference goes last, after tp_free has been reached
// through it.
void dc_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  dc_clear(self);
  delete dc(self)->name;
  delete dc(self)->fields;
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

// The value of a declared field, borrowed, or nullptr when absent (no error).
PyObject* field_value(PyObject* self, const std::string& field, bool& failed) {
  // Set on every path, so callers may pass an uninitialised bool. They must test it before the
  // result, because null alone can mean either an absent field or an error.
  failed = false;
  if (!dc(self)->attrs) return nullptr;
  Ref key(new_str(field));
  if (!key) {
    failed = true;
    return nullptr;
  }
  PyObject* v = PyDict_GetItemWithError(dc(self)->attrs, key.get());
  // The lookup returns null for a missing key as well as for a failure; only the error indicator
  // tells them apart.
  if (!v && PyErr_Occurred()) failed = true;
  return v;
}

// Joins the declared fields that have a value. A class Point with fields x and y, where x is 1 and
// y is absent, gives <Unknown Dataclass Point(x=1)>. Attributes outside the declared list do not
// appear.
PyObject* dc_repr(PyObject* self) {
  QOZ_PY_BOUNDARY({
    Ref parts(PyList_New(0));
    if (!parts) return nullptr;
    for (const auto& field : *dc(self)->fields) {
      bool failed;
      PyObject* v = field_value(self, field, failed);
      if (failed) return nullptr;
      if (!v) continue;
      Ref fname(new_str(field));
      if (!fname) return nullptr;
      Ref item(PyUnicode_FromFormat("%U=%R", fname.get(), v));
      if (!item || PyList_Append(parts.get(), item.get()) < 0) return nullptr;
    }
    Ref sep(PyUnicode_FromString(", "));
    if (!sep) return nullptr;
    Ref joined(PyUnicode_Join(sep.get(), parts.get()));
    if (!joined) return nullptr;
    Ref name(new_str(*dc(self)->name));
    if (!name) return nullptr;
    return PyUnicode_FromFormat("<Unknown Dataclass %U(%U)>", name.get(), joined.get());
  })
}

// Mixes each declared field name with the Python hash of its value, in declaration order, and
// returns -1 only with an error set. The class name is not mixed in, so two classes with equal
// fields may share a hash; equality still tells them apart.
Py_hash_t dc_hash(PyObject* self) {
  try {
    if (!dc(self)->frozen) {
      PyErr_SetString(PyExc_TypeError, "unhashable type: 'UnknownDataclass'");
      return -1;
    }
    obrix::SipHasher13 hasher{};
    // The byte 0xff does not occur in valid UTF-8, so it marks the end of a name without
    // ambiguity. It is written even when the field has no value.
    const unsigned char sep = 0xff;
    for (const auto& field : *dc(self)->fields) {
      hasher.write(field.data(), field.size());
      hasher.write(&sep, 1);
      bool failed;
      PyObject* v = field_value(self, field, failed);
      if (failed) return -1;
      if (v) {
        Py_hash_t h = PyObject_Hash(v);
        // Python reserves -1 for failure, so an unhashable value such as a list makes the whole
        // instance unhashable with that value's own TypeError.
        if (h == -1) return -1;
        auto u = static_cast<std::uint64_t>(h);
        unsigned char le[8];
        // Serialises the hash lowest byte first whatever the machine's byte order: 258 (0x0102)
        // becomes 02, 01 and six zero bytes.
        for (int k = 0; k < 8; ++k) le[k] = static_cast<unsigned char>(u >> (8 * k));
        hasher.write(le, 8);
      }
    }
    auto result = static_cast<Py_hash_t>(hasher.finish());
    // A computed -1 would be read as an error with no exception set, so it is moved to -2.
    return result == -1 ? -2 : result;
  } catch (...) {
    raise_from_current_exception();
    return -1;
  }
}

// Looks on the type first and in attrs second. A getter such as __dataclass_fields__ therefore
// wins over a stored attribute of the same name.
PyObject* dc_getattro(PyObject* self, PyObject* name) {
  PyObject* found = PyObject_GenericGetAttr(self, name);
  // Errors other than AttributeError are passed on; only a failed ordinary lookup goes on to the
  // dictionary.
  if (found || !PyErr_ExceptionMatches(PyExc_AttributeError)) return found;
  PyErr_Clear();
  if (dc(self)->attrs) {
    PyObject* v = PyDict_GetItemWithError(dc(self)->attrs, name);
    // The dictionary lookup is borrowed, while an attribute getter must return a reference the
    // caller owns.
    if (v) return Py_NewRef(v);
    if (PyErr_Occurred()) return nullptr;
  }
  PyErr_Format(PyExc_AttributeError, "'UnknownDataclass' object has no attribute '%U'", name);
  return nullptr;
}

// Assignment goes straight to attrs and does not add to the declared fields. A new name is thus
// readable and counts in equality but does not show in repr or __dataclass_fields__.
int dc_setattro(PyObject* self, PyObject* name, PyObject* value) {
  // CPython passes a null value for deletion. This is tested before the frozen flag, so both kinds
  // of instance give the same message.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  if (dc(self)->frozen) {
    PyObject* cls = frozen_instance_error_class();
    if (!cls) return -1;
    Ref msg(PyUnicode_FromFormat("cannot assign to field '%U'", name));
    if (!msg) return -1;
    Ref exc(PyObject_CallOneArg(cls, msg.get()));
    if (!exc) return -1;
    // Raises through the instance's own type, as PyErr_SetObject takes class and value separately.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    return -1;
  }
  // Recreates the dictionary after dc_clear, so assignment still works on a cleared instance.
  if (!dc(self)->attrs) {
    dc(self)->attrs = PyDict_New();
    if (!dc(self)->attrs) return -1;
  }
  return PyDict_SetItem(dc(self)->attrs, name, value);
}

// Equality needs the same class name and equal attribute dictionaries; neither the declared list
// nor the frozen flag is compared. Ordering operators are left to Python's default handling.
PyObject* dc_richcompare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) {
    // Inequality is the negated equality, so the two cannot disagree. The helper treats an object
    // as equal to itself without comparing contents.
    int eq = PyObject_RichCompareBool(self, other, Py_EQ);
    if (eq < 0) return nullptr;
    return PyBool_FromLong(!eq);
  }
  if (op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
  PyTypeObject* tp = unknown_dataclass_type();
  if (!tp) return nullptr;
  // Has to precede the dc(other) casts below, which would misread an object of another type.
  if (!PyObject_TypeCheck(other, tp)) Py_RETURN_FALSE;
  if (*dc(self)->name != *dc(other)->name) Py_RETURN_FALSE;
  // None stands in for a cleared dictionary, so two cleared instances of one name are equal and a
  // cleared one differs from an empty dictionary.
  PyObject* a = dc(self)->attrs ? dc(self)->attrs : Py_None;
  PyObject* b = dc(other)->attrs ? dc(other)->attrs : Py_None;
  int eq = PyObject_RichCompareBool(a, b, Py_EQ);
  if (eq < 0) return nullptr;
  return PyBool_FromLong(eq);
}

// Builds a fresh dictionary of real Field objects at each access, in declared order. No default is
// recorded, and a field's type is the class of its current value, or None when it has none.
PyObject* dc_fields(PyObject* self, void*) {
  PyObject* marker = cached_attr(g_field_marker, "dataclasses", "_FIELD");
  if (!marker) return nullptr;
  PyObject* missing = cached_attr(g_missing, "dataclasses", "MISSING");
  if (!missing) return nullptr;
  PyObject* field_cls = cached_attr(g_field_class, "dataclasses", "Field");
  if (!field_cls) return nullptr;
  Ref out(PyDict_New());
  if (!out) return nullptr;
  // From Python 3.14 (0x030E) the Field constructor takes a ninth argument, doc. Both calls pass
  // arguments by position, so their count must match the running host.
  bool doc_arg = Py_Version >= 0x030E0000;
  for (const auto& field : *dc(self)->fields) {
    Ref f(doc_arg ? PyObject_CallFunction(field_cls, "OOOOOOOOO", missing, missing, Py_True, Py_True, Py_None,
                                          Py_True, Py_None, Py_False, Py_None)
                  : PyObject_CallFunction(field_cls, "OOOOOOOO", missing, missing, Py_True, Py_True, Py_None,
                                          Py_True, Py_None, Py_False));
    if (!f) return nullptr;
    Ref fname(new_str(field));
    if (!fname) return nullptr;
    bool failed;
    PyObject* v = field_value(self, field, failed);
    if (failed) return nullptr;
    PyObject* type = v ? reinterpret_cast<PyObject*>(Py_TYPE(v)) : Py_None;
    // The Field constructor leaves these three unset. dataclasses.fields() keeps only entries
    // whose _field_type is the _FIELD marker, so without it each field would be skipped.
    if (PyObject_SetAttrString(f.get(), "name", fname.get()) < 0 ||
        PyObject_SetAttrString(f.get(), "type", type) < 0 ||
        PyObject_SetAttrString(f.get(), "_field_type", marker) < 0 ||
        PyDict_SetItem(out.get(), fname.get(), f.get()) < 0)
      return nullptr;
  }
  return out.release();
}

// Only the frozen flag comes from the instance; the others are fixed values. The private
// constructor takes six arguments before Python 3.12 (0x030C) and ten from then on, hence the two
// calls.
PyObject* dc_params(PyObject* self, void*) {
  PyObject* cls = cached_attr(g_params_class, "dataclasses", "_DataclassParams");
  if (!cls) return nullptr;
  PyObject* frozen = dc(self)->frozen ? Py_True : Py_False;
  if (Py_Version >= 0x030C0000) {
    return PyObject_CallFunction(cls, "OOOOOOOOOO", Py_True, Py_True, Py_True, Py_False, Py_False, frozen, Py_True,
                                 Py_False, Py_False, Py_False);
  }
  return PyObject_CallFunction(cls, "OOOOOO", Py_True, Py_True, Py_True, Py_False, Py_False, frozen);
}

PyGetSetDef g_dc_getset[] = {
    {"__dataclass_fields__", dc_fields, nullptr,
     "Returns a dict mapping field names to Field objects.\nThis enables compatibility with "
     "`dataclasses.is_dataclass()`,\n`dataclasses.fields()` and `dataclasses.asdict()`.",
     nullptr},
    {"__dataclass_params__", dc_params, nullptr,
     "Returns a `_DataclassParams` object with dataclass configuration.\n\nThis enables compatibility with code "
     "that checks `obj.__dataclass_params__.frozen`, etc.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* create_dataclass_type() {
  static const char doc[] =
      "An instance of a dataclass defined by the sandboxed program. It keeps the class name, the declared "
      "fields and the attribute values, and supports attribute access and assignment, repr, equality, "
      "hashing of frozen instances and the dataclasses module's fields(), asdict() and is_dataclass().";
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dc_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(dc_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(dc_clear)},
      {Py_tp_repr, reinterpret_cast<void*>(dc_repr)},
      {Py_tp_hash, reinterpret_cast<void*>(dc_hash)},
      {Py_tp_getattro, reinterpret_cast<void*>(dc_getattro)},
      {Py_tp_setattro, reinterpret_cast<void*>(dc_setattro)},
      {Py_tp_richcompare, reinterpret_cast<void*>(dc_richcompare)},
      {Py_tp_getset, g_dc_getset},
      {0, nullptr},
  };
  // Instantiation from Python is disabled, leaving new_unknown_dataclass as the way to create
  // instances. Garbage collection is enabled because attribute values may refer back to the
  // instance, and this requires the traverse and clear slots above.
  PyType_Spec spec{"builtins.UnknownDataclass", sizeof(DataclassObject), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                       Py_TPFLAGS_HAVE_GC,
                   slots};
  return PyType_FromSpec(&spec);
}

}  // namespace

PyTypeObject* file_handle_type() {
  return reinterpret_cast<PyTypeObject*>(g_file_handle_type.get(create_file_handle_type));
}

// The result is borrowed from the cell, so callers do not release it. Equality depends on this
// being one shared type object.
PyTypeObject* unknown_dataclass_type() {
  return reinterpret_cast<PyTypeObject*>(g_dataclass_type.get(create_dataclass_type));
}

PyObject* new_file_handle(const obrix::ObrixFileHandle& handle) {
  PyTypeObject* tp = file_handle_type();
  if (!tp) return nullptr;
  return alloc_file_handle(tp, handle.path, handle.mode, handle.position);
}

// Takes over the name and fields but only adds a reference to attrs, which must be a non-null
// dict: later assignments change the caller's dictionary as well. The strings stay in unique_ptrs
// until allocation succeeds, so a failure frees them. Memory from PyObject_GC_New is not zeroed,
// so each field is set before tracking exposes the object to the collector.
PyObject* new_unknown_dataclass(std::string name, std::vector<std::string> fields, PyObject* attrs, bool frozen) {
  PyTypeObject* tp = unknown_dataclass_type();
  if (!tp) return nullptr;
  QOZ_PY_BOUNDARY({
    auto owned_name = std::make_unique<std::string>(std::move(name));
    auto owned_fields = std::make_unique<std::vector<std::string>>(std::move(fields));
    auto* o = PyObject_GC_New(DataclassObject, tp);
    if (!o) return nullptr;
    o->name = owned_name.release();
    o->fields = owned_fields.release();
    o->attrs = Py_NewRef(attrs);
    o->frozen = frozen;
    PyObject_GC_Track(o);
    return reinterpret_cast<PyObject*>(o);
  })
}

}  // namespace qoz::py
