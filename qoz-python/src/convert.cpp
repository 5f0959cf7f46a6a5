// value_to_python: the public value model as host objects. The producer has
// already broken cycles and flattened shared references, so this is a plain
// recursive walk bounded by the depth limit of 200.
#include "qoz-python/src/convert.hpp"

#include <datetime.h>

#include <atomic>
#include <cstring>

namespace qoz::py {
namespace {

using obrix::ObrixObject;
using obrix::ObrixTypeKind;

// value_to_python adds one before it compares, so a root passed with depth 0 is level 1. A scalar
// inside 199 nested lists sits at level 200 and converts; one more list around it raises
// RuntimeError.
constexpr unsigned kMaxDepth = 200;

// Process-wide caches, each filled on first use. What they hand out is borrowed from the cell, so
// a function that returns such an object to its caller must add a reference first.
Cell g_builtins, g_namedtuple, g_pure_posix_path, g_timezone_class, g_list_iter, g_callable_iter;
// One cell per type kind, indexed by the kind's integer value.
Cell g_type_cells[obrix::kObrixTypeKindCount];
std::atomic<PyDateTime_CAPI*> g_datetime_api{nullptr};

// Returns the datetime C API table, importing the capsule on first use. A failed import stores
// nothing and leaves the Python exception set, so a later call tries again.
PyDateTime_CAPI* datetime_api() {
  PyDateTime_CAPI* api = g_datetime_api.load(std::memory_order_acquire);
  if (api) return api;
  auto* fresh = static_cast<PyDateTime_CAPI*>(PyCapsule_Import("datetime.datetime_CAPI", 0));
  if (!fresh) return nullptr;
  // A failed exchange overwrites this with the pointer another thread stored, which is why
  // `expected` is the value returned in that case.
  PyDateTime_CAPI* expected = nullptr;
  // The first stored pointer wins; a second filler's value is discarded.
  if (!g_datetime_api.compare_exchange_strong(expected, fresh)) return expected;
  return fresh;
}

// Borrowed from the cell, unlike builtins_attr, which returns a new reference.
PyObject* builtins_module() { return g_builtins.get([] { return PyImport_ImportModule("builtins"); }); }

// The name is a string_view and need not end in a NUL, so it goes through a Python string instead
// of PyObject_GetAttrString.
PyObject* builtins_attr(std::string_view name) {
  PyObject* b = builtins_module();
  if (!b) return nullptr;
  Ref key(new_str(name));
  if (!key) return nullptr;
  return PyObject_GetAttr(b, key.get());
}

// No module exports this type under a name, so it is read off a live iterator over an empty list.
// The result is borrowed; type_to_python adds the caller's reference.
PyObject* list_iterator_type() {
  return g_list_iter.get([]() -> PyObject* {
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    Ref it(PyObject_GetIter(list.get()));
    if (!it) return nullptr;
    return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(it.get())));
  });
}

// Same approach as list_iterator_type. PyCallIter_New only stores its callable and sentinel, so
// `id` is never called here; it merely serves as some callable.
PyObject* callable_iterator_type() {
  return g_callable_iter.get([]() -> PyObject* {
    Ref id(builtins_attr("id"));
    if (!id) return nullptr;
    Ref zero(PyLong_FromLong(0));
    Ref it(PyCallIter_New(id.get(), zero.get()));
    if (!it) return nullptr;
    return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(it.get())));
  });
}

// Turns the cached, borrowed attribute into a new reference. The cell is chosen by kind alone, so
// one kind must always be paired with the same module and attribute.
PyObject* module_type_attr(ObrixTypeKind k, const char* module, const char* attr) {
  return Py_XNewRef(cached_attr(g_type_cells[static_cast<int>(k)], module, attr));
}

// Returns a new reference to the host type. Types outside builtins have a case of their own; the
// others are looked up by name in the default branch.
PyObject* type_to_python(const obrix::ObrixType& t) {
  switch (t.kind()) {
    // The types of Ellipsis and None are not attributes of builtins, so they are taken from the
    // singletons.
    case ObrixTypeKind::Ellipsis: return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(Py_Ellipsis)));
    case ObrixTypeKind::NoneType: return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(Py_None)));
    case ObrixTypeKind::Date: return module_type_attr(t.kind(), "datetime", "date");
    case ObrixTypeKind::DateTime: return module_type_attr(t.kind(), "datetime", "datetime");
    case ObrixTypeKind::TimeDelta: return module_type_attr(t.kind(), "datetime", "timedelta");
    case ObrixTypeKind::TimeZone: return module_type_attr(t.kind(), "datetime", "timezone");
    case ObrixTypeKind::Deque: return module_type_attr(t.kind(), "collections", "deque");
    case ObrixTypeKind::ListIterator: return Py_XNewRef(list_iterator_type());
    case ObrixTypeKind::CallableIterator: return Py_XNewRef(callable_iterator_type());
    case ObrixTypeKind::TextIOWrapper: return module_type_attr(t.kind(), "io", "TextIOWrapper");
    case ObrixTypeKind::BufferedReader: return module_type_attr(t.kind(), "io", "BufferedReader");
    case ObrixTypeKind::BufferedWriter: return module_type_attr(t.kind(), "io", "BufferedWriter");
    case ObrixTypeKind::BufferedRandom: return module_type_attr(t.kind(), "io", "BufferedRandom");
    case ObrixTypeKind::SpecialForm: return module_type_attr(t.kind(), "typing", "_SpecialForm");
    // The pure class does no file system access and keeps POSIX rules on every host. Path values
    // in convert use the same class, so a converted path is an instance of this type.
    case ObrixTypeKind::Path: return module_type_attr(t.kind(), "pathlib", "PurePosixPath");
    case ObrixTypeKind::RePattern: return module_type_attr(t.kind(), "re", "Pattern");
    case ObrixTypeKind::ReMatch: return module_type_attr(t.kind(), "re", "Match");
    case ObrixTypeKind::ItertoolsCount: return module_type_attr(t.kind(), "itertools", "count");
    case ObrixTypeKind::ItertoolsRepeat: return module_type_attr(t.kind(), "itertools", "repeat");
    case ObrixTypeKind::ItertoolsPairwise: return module_type_attr(t.kind(), "itertools", "pairwise");
    case ObrixTypeKind::ItertoolsCompress: return module_type_attr(t.kind(), "itertools", "compress");
    case ObrixTypeKind::ItertoolsIslice: return module_type_attr(t.kind(), "itertools", "islice");
    case ObrixTypeKind::ItertoolsChain: return module_type_attr(t.kind(), "itertools", "chain");
    case ObrixTypeKind::ItertoolsCycle: return module_type_attr(t.kind(), "itertools", "cycle");
    case ObrixTypeKind::DataclassField: return module_type_attr(t.kind(), "dataclasses", "Field");
    case ObrixTypeKind::Instance: {
      std::string name = t.class_name();
      // The %U format takes a Python string object, not a C string, so the name is converted
      // before the error is raised.
      Ref text(new_str(name));
      if (!text) return nullptr;
      PyErr_Format(PyExc_ValueError, "cannot convert sandbox-defined class '%U' to a host type object", text.get());
      return nullptr;
    }
    // A kind without a case above must have a name that exists in builtins, or the lookup fails
    // with AttributeError.
    default: return builtins_attr(t.name());
  }
}

// Offsets are in seconds. Only a zero offset without a name becomes the shared UTC object; a zero
// offset with a name goes on to the constructor, so that the name is kept.
PyObject* timezone_to_python(PyDateTime_CAPI* api, std::int32_t offset, const std::optional<std::string>& name) {
  if (offset == 0 && !name) return Py_NewRef(api->TimeZone_UTC);
  // The fourth argument asks for normalisation, which negative offsets need: -3600 seconds becomes
  // -1 day plus 82800 seconds.
  Ref delta(api->Delta_FromDelta(0, offset, 0, 1, api->DeltaType));
  if (!delta) return nullptr;
  if (!name) return api->TimeZone_FromTimeZone(delta.get(), nullptr);
  PyObject* cls = cached_attr(g_timezone_class, "datetime", "timezone");
  if (!cls) return nullptr;
  Ref text(new_str(*name));
  if (!text) return nullptr;
  return PyObject_CallFunctionObjArgs(cls, delta.get(), text.get(), nullptr);
}

// Lays the 64-bit digits out as little-endian bytes, least significant digit first, and applies
// the sign afterwards. Digits {1, 2} give 1 + 2 * 2^64.
PyObject* bigint_to_python(const obrix::ObrixBigInt& b) {
  // The extra zero byte keeps the buffer non-empty when there are no digits; the result is then 0.
  std::vector<std::uint8_t> le(b.digits.size() * 8 + 1, 0);
  for (std::size_t i = 0; i < b.digits.size(); ++i) {
    for (int k = 0; k < 8; ++k) le[i * 8 + k] = static_cast<std::uint8_t>(b.digits[i] >> (8 * k));
  }
  Ref mag(PyLong_FromUnsignedNativeBytes(le.data(), le.size(),
                                         Py_ASNATIVEBYTES_LITTLE_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER));
  // A failed conversion also leaves here, as nullptr with the exception set.
  if (!mag || b.sign != obrix::BigIntSign::Minus) return mag.release();
  return PyNumber_Negative(mag.get());
}

// The items get the container's own depth, and value_to_python adds the level. On a failure the
// Ref drops the partly filled list, which may still have empty slots.
PyObject* sequence_to_list(const std::vector<ObrixObject>& items, unsigned depth) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = value_to_python(items[i], depth);
    if (!item) return nullptr;
    // This steals the reference to `item`, so there is no release here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Builds a new namedtuple class on every call, so two values of one sandbox type compare equal as
// tuples but do not share a class. The type name splits at its last dot: "pkg.mod.Point" gives
// module "pkg.mod" and class "Point", while "Point" gives no module.
PyObject* namedtuple_to_python(const obrix::obj::NamedTuple& nt, unsigned depth) {
  std::string_view full = nt.type_name;
  std::string_view module, cls = full;
  if (auto dot = full.rfind('.'); dot != std::string_view::npos) {
    module = full.substr(0, dot);
    cls = full.substr(dot + 1);
  }
  Ref fields(PyList_New(static_cast<Py_ssize_t>(nt.field_names.size())));
  if (!fields) return nullptr;
  for (std::size_t i = 0; i < nt.field_names.size(); ++i) {
    PyObject* f = new_str(nt.field_names[i]);
    if (!f) return nullptr;
    PyList_SET_ITEM(fields.get(), static_cast<Py_ssize_t>(i), f);
  }
  PyObject* factory = cached_attr(g_namedtuple, "collections", "namedtuple");
  if (!factory) return nullptr;
  Ref name(new_str(cls));
  if (!name) return nullptr;
  Ref args(PyTuple_Pack(2, name.get(), fields.get()));
  if (!args) return nullptr;
  // Stays null when there is no module, which PyObject_Call accepts as no keyword arguments.
  Ref kwargs;
  if (!module.empty()) {
    kwargs = Ref(PyDict_New());
    Ref mod(new_str(module));
    if (!kwargs || !mod || PyDict_SetItemString(kwargs.get(), "module", mod.get()) < 0) return nullptr;
  }
  Ref klass(PyObject_Call(factory, args.get(), kwargs.get()));
  if (!klass) return nullptr;
  Ref values(sequence_to_list(nt.values, depth));
  if (!values) return nullptr;
  // `values` must stay a list: with the format "O" a lone tuple would be spread into separate
  // arguments. _make raises TypeError if the number of values differs from the number of fields.
  return PyObject_CallMethod(klass.get(), "_make", "O", values.get());
}

// Keeps the order of the pairs. Keys that differ in the sandbox can become equal here, such as a
// function named f and the string "f"; the later value then replaces the earlier one. An
// unhashable key fails with TypeError.
PyObject* dict_from_pairs(const std::vector<std::pair<ObrixObject, ObrixObject>>& pairs, unsigned depth) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [k, v] : pairs) {
    Ref key(value_to_python(k, depth));
    if (!key) return nullptr;
    Ref value(value_to_python(v, depth));
    if (!value) return nullptr;
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

// Converts one value whose level value_to_python has already counted. Children must go back
// through value_to_python, not through this function, or the depth limit would not see them.
PyObject* convert(const ObrixObject& value, unsigned depth) {
  switch (value.kind()) {
    case ObrixObject::Kind::Ellipsis: return Py_NewRef(Py_Ellipsis);
    case ObrixObject::Kind::NotImplemented: return import_attr("builtins", "NotImplemented");
    case ObrixObject::Kind::None: Py_RETURN_NONE;
    case ObrixObject::Kind::Bool: return PyBool_FromLong(value.get<ObrixObject::Bool>().value);
    case ObrixObject::Kind::Int: return PyLong_FromLongLong(value.get<ObrixObject::Int>().value);
    case ObrixObject::Kind::BigInt: return bigint_to_python(value.get<ObrixObject::BigInt>());
    case ObrixObject::Kind::Float: return PyFloat_FromDouble(value.get<ObrixObject::Float>().value);
    case ObrixObject::Kind::String: return new_str(value.get<ObrixObject::String>().value);
    // Functions, reprs and cycle placeholders all become plain strings, so the host cannot tell
    // them from string values.
    case ObrixObject::Kind::Function: return new_str(value.get<ObrixObject::Function>().name);
    case ObrixObject::Kind::Repr: return new_str(value.get<ObrixObject::Repr>().value);
    case ObrixObject::Kind::Cycle: return new_str(value.get<ObrixObject::Cycle>().placeholder);
    case ObrixObject::Kind::Bytes: {
      const auto& b = value.get<ObrixObject::Bytes>().value;
      // The explicit length keeps NUL bytes inside the data.
      return PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size()));
    }
    case ObrixObject::Kind::List: return sequence_to_list(value.get<ObrixObject::List>().items, depth);
    case ObrixObject::Kind::Tuple: {
      Ref list(sequence_to_list(value.get<ObrixObject::Tuple>().items, depth));
      if (!list) return nullptr;
      return PyList_AsTuple(list.get());
    }
    case ObrixObject::Kind::NamedTuple: return namedtuple_to_python(value.get<ObrixObject::NamedTuple>(), depth);
    case ObrixObject::Kind::Dict: return dict_from_pairs(value.get<ObrixObject::Dict>().pairs, depth);
    case ObrixObject::Kind::Set: {
      Ref set(PySet_New(nullptr));
      if (!set) return nullptr;
      for (const auto& item : value.get<ObrixObject::Set>().items) {
        // Items that become equal on conversion collapse into one, and an unhashable item fails
        // the whole set.
        Ref o(value_to_python(item, depth));
        if (!o || PySet_Add(set.get(), o.get()) < 0) return nullptr;
      }
      return set.release();
    }
    case ObrixObject::Kind::FrozenSet: {
      Ref items(sequence_to_list(value.get<ObrixObject::FrozenSet>().items, depth));
      if (!items) return nullptr;
      return PyFrozenSet_New(items.get());
    }
    case ObrixObject::Kind::Date: {
      PyDateTime_CAPI* api = datetime_api();
      if (!api) return nullptr;
      const auto& d = value.get<ObrixObject::Date>();
      return api->Date_FromDate(d.year, d.month, d.day, api->DateType);
    }
    case ObrixObject::Kind::DateTime: {
      PyDateTime_CAPI* api = datetime_api();
      if (!api) return nullptr;
      const auto& d = value.get<ObrixObject::DateTime>();
      // None makes a naive datetime, and stays in place when the value has no offset.
      Ref tz = Ref::borrow(Py_None);
      // This tests that an offset is present, not that it is non-zero: offset 0 gives an aware UTC
      // datetime.
      if (d.offset_seconds) {
        tz = Ref(timezone_to_python(api, *d.offset_seconds, d.timezone_name));
        if (!tz) return nullptr;
      } else if (d.timezone_name) {
        PyErr_SetString(PyExc_TypeError, "invalid Obrix datetime: timezone name without offset");
        return nullptr;
      }
      // Checked before the cast to int below, which could change a larger value.
      if (d.microsecond > 999999u) {
        PyErr_SetString(PyExc_ValueError, "microsecond must be in 0..999999");
        return nullptr;
      }
      return api->DateTime_FromDateAndTime(d.year, d.month, d.day, d.hour, d.minute, d.second,
                                           static_cast<int>(d.microsecond), tz.get(), api->DateTimeType);
    }
    case ObrixObject::Kind::TimeDelta: {
      PyDateTime_CAPI* api = datetime_api();
      if (!api) return nullptr;
      const auto& d = value.get<ObrixObject::TimeDelta>();
      // Normalisation carries units over: 0 days and 90000 seconds become 1 day and 3600 seconds.
      return api->Delta_FromDelta(d.days, d.seconds, d.microseconds, 1, api->DeltaType);
    }
    case ObrixObject::Kind::TimeZone: {
      PyDateTime_CAPI* api = datetime_api();
      if (!api) return nullptr;
      const auto& z = value.get<ObrixObject::TimeZone>();
      return timezone_to_python(api, z.offset_seconds, z.name);
    }
    case ObrixObject::Kind::Exception: {
      const auto& e = value.get<ObrixObject::Exception>();
      // The exception is returned as an ordinary value; it is not raised.
      return exception_to_python(e.exc_type, e.arg);
    }
    case ObrixObject::Kind::Type: return type_to_python(value.get<ObrixObject::Type>());
    case ObrixObject::Kind::BuiltinFunction:
      return builtins_attr(obrix::builtin_function_name(value.get<ObrixObject::BuiltinFunction>().value));
    case ObrixObject::Kind::Path: {
      PyObject* cls = cached_attr(g_pure_posix_path, "pathlib", "PurePosixPath");
      if (!cls) return nullptr;
      Ref text(new_str(value.get<ObrixObject::Path>().value));
      if (!text) return nullptr;
      return PyObject_CallOneArg(cls, text.get());
    }
    case ObrixObject::Kind::FileHandle: return new_file_handle(value.get<ObrixObject::FileHandle>());
    case ObrixObject::Kind::Dataclass: {
      const auto& dc = value.get<ObrixObject::Dataclass>();
      Ref attrs(dict_from_pairs(dc.attrs, depth));
      if (!attrs) return nullptr;
      // new_unknown_dataclass takes its own reference to the dict, so `attrs` still releases ours
      // on return.
      return new_unknown_dataclass(dc.name, dc.field_names, attrs.get(), dc.frozen);
    }
  }
  // Reached only when the kind matches no case above.
  PyErr_SetString(PyExc_RuntimeError, "unknown Obrix value kind");
  return nullptr;
}

}  // namespace

// Every nested value passes through here, which also bounds the native stack used by the
// recursion.
PyObject* value_to_python(const obrix::ObrixObject& value, unsigned depth) {
  ++depth;
  if (depth > kMaxDepth) {
    PyErr_SetString(PyExc_RuntimeError, "Max output depth exceeded");
    return nullptr;
  }
  return convert(value, depth);
}

}  // namespace qoz::py
