// Test-only extension `_qoz_fixture`: builds public values from a compact
// Python description and converts them with the module's own converter, so
// the conversion and the two host classes are tested without a runtime.
//
// Descriptions: None, bool, int, float, str, bytes stand for themselves
// (an int beyond 64 bits becomes a big integer); a tuple whose first item
// names the kind builds anything else, e.g. ("list", [..]),
// ("dict", [(k, v), ..]), ("datetime", y, mo, d, h, mi, s, us, offset, name).
#include <cstring>
#include <string>
#include <vector>

#include "qoz-python/src/convert.hpp"
#include "qoz-python/src/receipt.hpp"
#include "qoz-python/src/runtime.hpp"

namespace qoz::py {
namespace {

using obrix::ObrixObject;

// Turns nested Python descriptions into native values and feeds them to the module's real
// converters, so tests can check the projection on chosen input. The recursive builder handles
// scalars directly and goes through the item and pair helpers for containers; a helper that fails
// returns false and the entry point returns null. The receipt and recovery report entries fill
// native structures from their arguments and then call the same builders as the Runtime class. The
// in-process entry opens a real runtime and shares the request, guard and error mapping code with
// it.
bool build(PyObject* d, ObrixObject& out);

// Appends to `out` as it goes, so after a failure the earlier items are still there; the callers
// give up on the whole value.
bool build_items(PyObject* seq, std::vector<ObrixObject>& out) {
  // A list or tuple is used as it is, and any other iterable is copied into a list first. A
  // non-iterable raises TypeError with this text.
  Ref fast(PySequence_Fast(seq, "items must be a sequence"));
  if (!fast) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    ObrixObject o;
    // The item is borrowed from `fast`, which therefore has to stay alive for the whole loop.
    if (!build(PySequence_Fast_GET_ITEM(fast.get(), i), o)) return false;
    out.push_back(std::move(o));
  }
  return true;
}

// Each pair must be a tuple of at least two items. It serves both dict entries and dataclass
// attributes.
bool build_pairs(PyObject* seq, std::vector<std::pair<ObrixObject, ObrixObject>>& out) {
  Ref fast(PySequence_Fast(seq, "pairs must be a sequence"));
  if (!fast) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    PyObject* pair = PySequence_Fast_GET_ITEM(fast.get(), i);
    ObrixObject k, v;
    if (!build(PyTuple_GetItem(pair, 0), k) || !build(PyTuple_GetItem(pair, 1), v)) return false;
    // Pairs are kept in the order given and equal keys are not merged, so a test controls exactly
    // what the converter receives.
    out.emplace_back(std::move(k), std::move(v));
  }
  return true;
}

bool strings(PyObject* seq, std::vector<std::string>& out) {
  Ref fast(PySequence_Fast(seq, "names must be a sequence"));
  if (!fast) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    std::string s;
    if (!to_utf8(PySequence_Fast_GET_ITEM(fast.get(), i), s)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

// None leaves `out` unset, while an empty str gives a present but empty string; the two stay
// distinct.
bool opt_string(PyObject* o, std::optional<std::string>& out) {
  if (o == Py_None) return true;
  std::string s;
  if (!to_utf8(o, s)) return false;
  out = std::move(s);
  return true;
}

long item_long(PyObject* t, Py_ssize_t i) { return PyLong_AsLong(PyTuple_GetItem(t, i)); }

bool build(PyObject* d, ObrixObject& out) {
  // The comma operator assigns the value and then returns true; the same form is used throughout
  // this function.
  if (d == Py_None) return out = ObrixObject::none(), true;
  // bool is a subclass of int in Python, so it must be tested first, or True would be built as the
  // integer 1.
  if (PyBool_Check(d)) return out = ObrixObject::boolean(d == Py_True), true;
  if (PyLong_Check(d)) {
    int overflow = 0;
    // `overflow` becomes 1 or -1 for a value above or below the signed 64-bit range, so 2**63
    // already takes the big integer path.
    long long v = PyLong_AsLongLongAndOverflow(d, &overflow);
    if (!overflow) return out = ObrixObject::integer(v), true;
    // The magnitude is converted without its sign, which keeps a leading minus out of the
    // hexadecimal text; the sign comes back from `overflow`.
    Ref mag(PyNumber_Absolute(d));
    Ref hex(PyNumber_ToBase(mag.get(), 16));
    std::string text;
    if (!hex || !to_utf8(hex.get(), text)) return false;
    // Drops the "0x" prefix.
    text = text.substr(2);
    // Two digits make a byte, so an odd count gets a leading zero. 2**64 has 17 digits, becomes
    // 18, and gives nine bytes: 01 followed by eight zero bytes.
    if (text.size() % 2) text = "0" + text;
    std::string be;
    for (std::size_t i = 0; i < text.size(); i += 2) be.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    out = ObrixObject(obrix::ObrixBigInt::from_be_bytes(overflow < 0, be));
    return true;
  }
  if (PyFloat_Check(d)) return out = ObrixObject::floating(PyFloat_AsDouble(d)), true;
  if (PyUnicode_Check(d)) {
    std::string s;
    if (!to_utf8(d, s)) return false;
    return out = ObrixObject::string(std::move(s)), true;
  }
  // The length is passed explicitly, so zero bytes inside the data are kept.
  if (PyBytes_Check(d)) return out = ObrixObject::bytes(std::string(PyBytes_AS_STRING(d), PyBytes_GET_SIZE(d))), true;
  // A bare list, dict or set is refused here; containers have to be described by a tuple that
  // names their kind.
  if (!PyTuple_Check(d) || PyTuple_GET_SIZE(d) < 1) {
    PyErr_SetString(PyExc_TypeError, "bad value description");
    return false;
  }
  std::string kind;
  if (!to_utf8(PyTuple_GET_ITEM(d, 0), kind)) return false;
  // The returned reference is borrowed from `d`, which the caller keeps alive.
  auto arg = [&](Py_ssize_t i) { return PyTuple_GetItem(d, i); };
  if (kind == "ellipsis") return out = ObrixObject(ObrixObject::Ellipsis{}), true;
  if (kind == "notimplemented") return out = ObrixObject(ObrixObject::NotImplemented{}), true;
  // The four kinds share one description shape. Exactly one of the tests below matches, so `items`
  // is moved from once. Set items are passed on as listed, without removing duplicates here.
  if (kind == "list" || kind == "tuple" || kind == "set" || kind == "frozenset") {
    std::vector<ObrixObject> items;
    if (!build_items(arg(1), items)) return false;
    if (kind == "list") out = ObrixObject(ObrixObject::List{std::move(items)});
    if (kind == "tuple") out = ObrixObject(ObrixObject::Tuple{std::move(items)});
    if (kind == "set") out = ObrixObject(ObrixObject::Set{std::move(items)});
    if (kind == "frozenset") out = ObrixObject(ObrixObject::FrozenSet{std::move(items)});
    return true;
  }
  if (kind == "nest") {  // a list nested `n` levels deep around 0
    long n = item_long(d, 1);
    ObrixObject v = ObrixObject::integer(0);
    // The count includes the innermost 0: n = 3 runs the loop twice and gives [[0]], while n = 1
    // gives a plain 0. Building in a loop keeps this function from recursing, however deep the
    // value is.
    for (long i = 1; i < n; ++i) v = ObrixObject::list({std::move(v)});
    return out = std::move(v), true;
  }
  if (kind == "dict") {
    ObrixObject::Dict dict;
    if (!build_pairs(arg(1), dict.pairs)) return false;
    return out = ObrixObject(std::move(dict)), true;
  }
  // Described as ("namedtuple", type name, [field names], [values]).
  if (kind == "namedtuple") {
    ObrixObject::NamedTuple nt;
    if (!to_utf8(arg(1), nt.type_name) || !strings(arg(2), nt.field_names) || !build_items(arg(3), nt.values))
      return false;
    return out = ObrixObject(std::move(nt)), true;
  }
  // The numbers are passed on as described; no calendar check is made here.
  if (kind == "date") {
    return out = ObrixObject(ObrixObject::Date{static_cast<std::int32_t>(item_long(d, 1)),
                                               static_cast<std::uint8_t>(item_long(d, 2)),
                                               static_cast<std::uint8_t>(item_long(d, 3))}),
           true;
  }
  if (kind == "datetime") {
    ObrixObject::DateTime t;
    t.year = static_cast<std::int32_t>(item_long(d, 1));
    t.month = static_cast<std::uint8_t>(item_long(d, 2));
    t.day = static_cast<std::uint8_t>(item_long(d, 3));
    t.hour = static_cast<std::uint8_t>(item_long(d, 4));
    t.minute = static_cast<std::uint8_t>(item_long(d, 5));
    t.second = static_cast<std::uint8_t>(item_long(d, 6));
    t.microsecond = static_cast<std::uint32_t>(item_long(d, 7));
    // None leaves the offset at its default, whereas 0 is stored as a real offset. The tuple needs
    // its last two items even when both are None.
    if (arg(8) != Py_None) t.offset_seconds = static_cast<std::int32_t>(item_long(d, 8));
    if (!opt_string(arg(9), t.timezone_name)) return false;
    return out = ObrixObject(std::move(t)), true;
  }
  // Takes three numbers and stores them in the order given, without carrying any excess from one
  // into the next.
  if (kind == "timedelta") {
    return out = ObrixObject(ObrixObject::TimeDelta{static_cast<std::int32_t>(item_long(d, 1)),
                                                    static_cast<std::int32_t>(item_long(d, 2)),
                                                    static_cast<std::int32_t>(item_long(d, 3))}),
           true;
  }
  // Unlike in a datetime, the offset has to be a number here; only the name may be None.
  if (kind == "timezone") {
    ObrixObject::TimeZone z;
    z.offset_seconds = static_cast<std::int32_t>(item_long(d, 1));
    if (!opt_string(arg(2), z.name)) return false;
    return out = ObrixObject(std::move(z)), true;
  }
  if (kind == "exception") {
    ObrixObject::Exception e;
    // The exception type is given by its enumerator number, so descriptions depend on the order of
    // that enum.
    e.exc_type = static_cast<obrix::ExcType>(item_long(d, 1));
    if (!opt_string(arg(2), e.arg)) return false;
    return out = ObrixObject(std::move(e)), true;
  }
  if (kind == "type") {  // ("type", kind number) / ("type", 27, "Name") / ("type", 28, exc number)
    auto k = static_cast<obrix::ObrixTypeKind>(item_long(d, 1));
    // Instance and Exception types carry extra data from a third item, so they are handled before
    // the constructor that needs only the kind number.
    if (k == obrix::ObrixTypeKind::Instance) {
      std::string name;
      if (!to_utf8(arg(2), name)) return false;
      return out = ObrixObject(obrix::ObrixType::instance(name)), true;
    }
    if (k == obrix::ObrixTypeKind::Exception) {
      return out = ObrixObject(obrix::ObrixType::exception(static_cast<obrix::ExcType>(item_long(d, 2)))), true;
    }
    return out = ObrixObject(obrix::ObrixType(k)), true;
  }
  if (kind == "builtin") {
    return out = ObrixObject(ObrixObject::BuiltinFunction{static_cast<obrix::BuiltinFunction>(item_long(d, 1))}),
           true;
  }
  // These kinds are described by one string. One of the tests below matches, so `s` is moved from
  // once.
  if (kind == "path" || kind == "function" || kind == "repr" || kind == "cycle") {
    std::string s;
    if (!to_utf8(arg(1), s)) return false;
    if (kind == "path") out = ObrixObject(ObrixObject::Path{std::move(s)});
    // A described function leaves its second field empty.
    if (kind == "function") out = ObrixObject(ObrixObject::Function{std::move(s), std::nullopt});
    if (kind == "repr") out = ObrixObject(ObrixObject::Repr{std::move(s)});
    // The first field is fixed at 7; only the text comes from the description.
    if (kind == "cycle") out = ObrixObject(ObrixObject::Cycle{7, std::move(s)});
    return true;
  }
  if (kind == "file") {
    obrix::ObrixFileHandle h;
    std::string mode;
    if (!to_utf8(arg(1), h.path) || !to_utf8(arg(2), mode)) return false;
    // The mode text goes through the real mode parser, so a bad mode is reported as a ValueError
    // with the parser's own message.
    auto parsed = obrix::FileMode::parse(mode);
    if (!parsed) {
      PyErr_SetString(PyExc_ValueError, parsed.error().c_str());
      return false;
    }
    h.mode = parsed.value();
    h.position = static_cast<std::uint64_t>(item_long(d, 3));
    return out = ObrixObject(std::move(h)), true;
  }
  if (kind == "dataclass") {
    ObrixObject::Dataclass dc;
    // Field names and attributes are described separately, so an object can have attributes beyond
    // its declared fields.
    if (!to_utf8(arg(1), dc.name) || !strings(arg(2), dc.field_names) || !build_pairs(arg(3), dc.attrs)) return false;
    dc.frozen = PyObject_IsTrue(arg(4)) == 1;
    return out = ObrixObject(std::move(dc)), true;
  }
  // Reached when the tuple is well formed but no branch knows its kind, hence ValueError and not
  // the TypeError used for a wrong shape.
  PyErr_Format(PyExc_ValueError, "unknown value kind %s", kind.c_str());
  return false;
}

// With METH_O the description arrives directly as the second parameter, not wrapped in an argument
// tuple.
PyObject* fixture_to_python(PyObject*, PyObject* desc) {
  QOZ_PY_BOUNDARY({
    ObrixObject value;
    if (!build(desc, value)) return nullptr;
    return value_to_python(value, 0);
  })
}

// receipt(result, changes, deny_reason, risk_flags, commit_operations):
// a Receipt whose other fields are fixed sample values.
PyObject* fixture_receipt(PyObject*, PyObject* args) {
  PyObject *result_desc, *changes, *deny, *flags, *ops;
  // The references are borrowed from `args`. The sample phase times are 1 to 6 and add up to the
  // total of 21; since they differ from each other, a test can notice two swapped fields.
  if (!PyArg_ParseTuple(args, "OOOOO", &result_desc, &changes, &deny, &flags, &ops)) return nullptr;
  QOZ_PY_BOUNDARY({
    ObrixObject value;
    if (!build(result_desc, value)) return nullptr;
    ReceiptData d;
    d.transaction = std::string(64, 'a');
    d.base_snapshot = std::string(64, 'b');
    d.diff = std::string(64, 'c');
    d.state = "pending_approval";
    d.decision = "pending_approval";
    Ref fast(PySequence_Fast(changes, "changes"));
    if (!fast) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
      PyObject* t = PySequence_Fast_GET_ITEM(fast.get(), i);
      std::string path, kind;
      if (!to_utf8(PyTuple_GetItem(t, 0), path) || !to_utf8(PyTuple_GetItem(t, 1), kind)) return nullptr;
      // Only this list follows the argument; changed_paths stays at 3 however many changes are
      // given, so the count and the list can be told apart.
      d.changes.emplace_back(path, kind);
    }
    d.changed_paths = 3;
    if (!opt_string(deny, d.deny_reason) || !strings(flags, d.risk_flags)) return nullptr;
    if (ops != Py_None) d.commit_operations = PyLong_AsUnsignedLongLong(ops);
    d.stdout_text = "out\n";
    d.snapshot_ns = 1, d.execute_ns = 2, d.diff_ns = 3, d.policy_ns = 4, d.bind_and_store_ns = 5, d.commit_ns = 6,
    d.total_ns = 21;
    PyObject* result = value_to_python(value, 0);
    if (!result) return nullptr;
    return new_receipt(std::move(d), result);
  })
}

// recovery_report([(tx_bytes, path, reason)], finalized, rolled_back, cleaned, orphaned)
PyObject* fixture_report(PyObject*, PyObject* args) {
  PyObject* conflicts;
  unsigned long long counts[4];
  // The four counts arrive in the order finalized, rolled back, cleaned, orphaned, and are copied
  // to the summary by index.
  if (!PyArg_ParseTuple(args, "OKKKK", &conflicts, &counts[0], &counts[1], &counts[2], &counts[3])) return nullptr;
  QOZ_PY_BOUNDARY({
    RecoverySummary summary;
    summary.finalized_commits = counts[0];
    summary.rolled_back = counts[1];
    summary.cleaned = counts[2];
    summary.orphaned = counts[3];
    Ref fast(PySequence_Fast(conflicts, "conflicts"));
    if (!fast) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
      PyObject* t = PySequence_Fast_GET_ITEM(fast.get(), i);
      RecoveryConflictEntry e;
      char* raw;
      Py_ssize_t n;
      if (PyBytes_AsStringAndSize(PyTuple_GetItem(t, 0), &raw, &n) < 0 || n != 32) return nullptr;
      // `raw` points into the bytes object, which stays alive through `conflicts`, and the check
      // above has fixed its length at the 32 bytes of a transaction id.
      std::memcpy(e.transaction.bytes.data(), raw, 32);
      // A conflict may have no path, given as None, but its reason must be a str.
      if (!opt_string(PyTuple_GetItem(t, 1), e.path) || !to_utf8(PyTuple_GetItem(t, 2), e.reason)) return nullptr;
      summary.conflicts.push_back(std::move(e));
    }
    return build_recovery_report(summary);
  })
}

// run_in_process(code, workspace, data_directory): Runtime.preview of a
// default request for `code` on a runtime that runs programs in this
// process instead of a worker, so the two paths can be compared through
// the same projection.
PyObject* fixture_run_in_process(PyObject*, PyObject* args) {
  const char *code, *workspace, *data;
  // The "s" format refuses strings with an embedded NUL and yields pointers into the str objects.
  // They are copied into std::string members before the lock is released.
  if (!PyArg_ParseTuple(args, "sss", &code, &workspace, &data)) return nullptr;
  QOZ_PY_BOUNDARY({
    RequestData d;
    d.code = code;
    NativeRunRequest request = native_request(d, true);
    RuntimeConfig config;
    config.workspace = workspace;
    config.data_directory = data;
    config.data_directory_explicit = true;
    std::optional<GuardedResult<RunReceipt>> out;
    {
      Unlocked unlocked;
      auto opened = open_runtime(std::move(config));
      if (!opened) {
        // A failed open is wrapped as a native CallFailure, so both branches fill `out` and share
        // the error mapping below.
        out.emplace(obrix::unexpected(CallFailure{CallFailure::Kind::Native, std::move(opened).error()}));
      } else {
        // The handle is declared after `unlocked`, so it is destroyed first and the runtime shuts
        // down before the lock is taken back.
        RuntimeHandle core = std::move(opened).value();
        // The same guard and run_transaction call as in run_common, on a request whose mode was
        // forced to preview.
        out.emplace(guarded_call<RunReceipt>(core, [&] { return run_transaction(core, request); }));
      }
    }
    if (!*out) return map_native_error(std::move(*out).error());
    return build_receipt(std::move(*out).value());
  })
}

// METH_O passes the single argument itself, METH_VARARGS a tuple for PyArg_ParseTuple to unpack.
// The null entry ends the table.
PyMethodDef g_methods[] = {
    {"to_python", fixture_to_python, METH_O, "Convert a described public value."},
    {"receipt", fixture_receipt, METH_VARARGS, "A sample Receipt."},
    {"recovery_report", fixture_report, METH_VARARGS, "A RecoveryReport of a described summary."},
    {"run_in_process", fixture_run_in_process, METH_VARARGS, "Runtime.run of a request without a worker."},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1 says the module keeps its state in globals, so it does not support
// sub-interpreters. The definition must have static lifetime, because the module object refers to
// it.
PyModuleDef g_fixture = {PyModuleDef_HEAD_INIT, "_qoz_fixture", nullptr, -1, g_methods,
                         nullptr,               nullptr,        nullptr, nullptr};

}  // namespace
}  // namespace qoz::py

// The import system looks for "PyInit_" followed by the module name, and the name starts with an
// underscore, hence the two in a row. The macro gives the function C linkage.
PyMODINIT_FUNC PyInit__qoz_fixture(void) { return PyModule_Create(&qoz::py::g_fixture); }
