/*
 * Exposes a finished run and a crash recovery to Python as two read-only heap types. build_receipt
 * flattens a native receipt into ReceiptData and hands it to new_receipt, which wraps it together
 * with the already converted result; build_recovery_report does the same job for a recovery
 * summary with ReportData. From then on the getters read only that owned copy, so the native
 * source can go away. The two type objects sit in process-wide cells and are made on first use.
 * Everything here creates or touches Python objects, so callers must hold the interpreter lock.
 */
#include "qoz-python/src/receipt.hpp"

#include <memory>

#include "qoz-python/src/convert.hpp"
#include "qoz-runtime/src/receipt.hpp"

namespace qoz::py {
namespace {

// ---------------------------------------------------------------- Receipt

struct ReceiptObject {
  // The object owns data through a plain pointer, since Python allocates the struct without
  // running C++ constructors; receipt_dealloc is the matching delete.
  PyObject_HEAD
  ReceiptData* data;
  // A strong reference, and the one Python object a receipt holds besides its type. It is the
  // reason the type takes part in garbage collection: if the result is a mutable container, a
  // caller can put the receipt into it and close a cycle.
  PyObject* result;
};

// Filled by create_receipt_type and create_report_type. A failed creation leaves its cell empty,
// so the next call tries again.
Cell g_receipt_type, g_report_type;

// Unchecked casts: self must be a Receipt. The getters and slots get this from Python, which
// checks the receiver's type before calling them.
ReceiptObject* ro(PyObject* self) { return reinterpret_cast<ReceiptObject*>(self); }
const ReceiptData& rd(PyObject* self) { return *ro(self)->data; }

// An instance of a heap type owns a reference to its type, so the type is visited as well as the
// result; otherwise the collector could not account for that reference. ReceiptData holds no
// Python objects and needs no visit.
int receipt_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(ro(self)->result);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Drops only the edge that can form a cycle. Py_CLEAR nulls the field before the decrement, so
// code run by the result's destruction never meets a dangling pointer, and a second call does
// nothing.
int receipt_clear(PyObject* self) {
  Py_CLEAR(ro(self)->result);
  return 0;
}

void receipt_dealloc(PyObject* self) {
  // Untracking comes first: releasing the result can run arbitrary code and start a collection,
  // which must not traverse a half-destroyed receipt.
  PyObject_GC_UnTrack(self);
  receipt_clear(self);
  delete ro(self)->data;
  // The type is read before tp_free because the object's memory is gone afterwards, and its
  // reference is dropped last because tp_free is reached through it.
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyObject* u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
// An absent value becomes None, which keeps "no commit took place" apart from a real count of 0.
PyObject* opt_u64(const std::optional<std::uint64_t>& v) {
  if (!v) Py_RETURN_NONE;
  return u64(*v);
}

// Builds a new list on each call, so a caller who changes it does not alter the receipt.
PyObject* str_list(const std::vector<std::string>& items) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* s = new_str(items[i]);
    if (!s) return nullptr;
    // PyList_SET_ITEM takes over the reference to s, so it is not released here. If a later string
    // fails, the Ref frees the list; slots not yet filled are null, which list deallocation
    // accepts.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// Defines get_<name> with the receipt's data in scope as d. The expression must yield a new
// reference, or nullptr with an exception set, because its value goes straight back to the
// interpreter.
#define QOZ_RECEIPT_GETTER(name, expr) \
  PyObject* get_##name(PyObject* self, void*) { QOZ_PY_BOUNDARY({ const ReceiptData& d = rd(self); return expr; }) }

// The name is pasted with ##, so it is not macro-expanded first; this lets stdout be used here
// even where the C library defines it as a macro.
QOZ_RECEIPT_GETTER(transaction, new_str(d.transaction))
QOZ_RECEIPT_GETTER(base_snapshot, new_str(d.base_snapshot))
QOZ_RECEIPT_GETTER(state, new_str(d.state))
QOZ_RECEIPT_GETTER(decision, new_str(d.decision))
QOZ_RECEIPT_GETTER(diff, new_str(d.diff))
QOZ_RECEIPT_GETTER(changed_paths, u64(d.changed_paths))
QOZ_RECEIPT_GETTER(stdout, new_str(d.stdout_text))
QOZ_RECEIPT_GETTER(risk_flags, str_list(d.risk_flags))
QOZ_RECEIPT_GETTER(deny_reason, d.deny_reason ? new_str(*d.deny_reason) : Py_NewRef(Py_None))
QOZ_RECEIPT_GETTER(os_calls, u64(d.os_calls))
QOZ_RECEIPT_GETTER(read_bytes, u64(d.read_bytes))
QOZ_RECEIPT_GETTER(write_bytes, u64(d.write_bytes))
QOZ_RECEIPT_GETTER(directory_entries, u64(d.directory_entries))
QOZ_RECEIPT_GETTER(output_bytes, u64(d.output_bytes))
QOZ_RECEIPT_GETTER(denied_accesses, u64(d.denied_accesses))
QOZ_RECEIPT_GETTER(result_bytes, u64(d.result_bytes))
QOZ_RECEIPT_GETTER(committed, PyBool_FromLong(d.committed))
QOZ_RECEIPT_GETTER(commit_operations, opt_u64(d.commit_operations))
QOZ_RECEIPT_GETTER(verified_paths, opt_u64(d.verified_paths))
QOZ_RECEIPT_GETTER(cleanup_pending, PyBool_FromLong(d.cleanup_pending))
QOZ_RECEIPT_GETTER(snapshot_ns, u64(d.snapshot_ns))
QOZ_RECEIPT_GETTER(execute_ns, u64(d.execute_ns))
QOZ_RECEIPT_GETTER(diff_ns, u64(d.diff_ns))
QOZ_RECEIPT_GETTER(policy_ns, u64(d.policy_ns))
QOZ_RECEIPT_GETTER(bind_and_store_ns, u64(d.bind_and_store_ns))
QOZ_RECEIPT_GETTER(commit_ns, u64(d.commit_ns))
QOZ_RECEIPT_GETTER(total_ns, u64(d.total_ns))

PyObject* get_changes(PyObject* self, void*) {
  // Gives a list of (path, kind) tuples in the order in which build_receipt stored them; no
  // changes give an empty list.
  QOZ_PY_BOUNDARY({
    const auto& changes = rd(self).changes;
    Ref list(PyList_New(static_cast<Py_ssize_t>(changes.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      Ref path(new_str(changes[i].first));
      Ref kind(new_str(changes[i].second));
      // Both strings are checked together; whichever one succeeded is released by its Ref.
      if (!path || !kind) return nullptr;
      // PyTuple_Pack takes its own references, so path and kind still release theirs at the end of
      // the iteration. The tuple's single reference then passes to the list.
      PyObject* t = PyTuple_Pack(2, path.get(), kind.get());
      if (!t) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
  })
}

// Returns the same object on every read, so changes a caller makes to a mutable result show up in
// later reads and in result_repr.
PyObject* get_result(PyObject* self, void*) { return Py_NewRef(ro(self)->result); }

PyObject* get_result_repr(PyObject* self, void*) {
  // The repr is computed from the result's present state and can run Python code, so an exception
  // raised there is passed on.
  Ref text(PyObject_Repr(ro(self)->result));
  if (!text) return nullptr;
  // A fresh str on every read; the UTF-8 round trip refuses lone surrogates.
  Py_ssize_t n = 0;
  // s points into a buffer owned by text, so the copy must be made while text is still alive.
  const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
  if (!s) return nullptr;
  return PyUnicode_FromStringAndSize(s, n);
}

// The keys drop the _ns suffix of the attributes. The total is the stored total_ns and not a sum
// of the other entries made here.
PyObject* receipt_timings(PyObject* self, PyObject*) {
  const ReceiptData& d = rd(self);
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, std::uint64_t> items[] = {
      {"bind_and_store", d.bind_and_store_ns}, {"commit", d.commit_ns},     {"diff", d.diff_ns},
      {"execute", d.execute_ns},               {"policy", d.policy_ns},     {"snapshot", d.snapshot_ns},
      {"total", d.total_ns},
  };
  for (const auto& [key, value] : items) {
    Ref v(u64(value));
    // PyDict_SetItemString does not take over the value's reference, unlike the list macro used
    // above, so v stays in a Ref and is released on each pass.
    if (!v || PyDict_SetItemString(dict.get(), key, v.get()) < 0) return nullptr;
  }
  return dict.release();
}

// Shows four fields and leaves the result out, so printing a receipt never runs the repr of the
// converted value.
PyObject* receipt_repr(PyObject* self) {
  QOZ_PY_BOUNDARY({
    const ReceiptData& d = rd(self);
    std::string text = "Receipt(transaction='" + d.transaction + "', state='" + d.state + "', decision='" +
                       d.decision + "', changed_paths=" + std::to_string(d.changed_paths) + ")";
    return new_str(text);
  })
}

// The third column is the setter; null there makes the attribute read-only, and assigning to it
// raises AttributeError. The descriptors keep pointers into this table, so it must live as long as
// the type. The all-null row ends it.
PyGetSetDef g_receipt_getset[] = {
    {"transaction", get_transaction, nullptr, nullptr, nullptr},
    {"base_snapshot", get_base_snapshot, nullptr, nullptr, nullptr},
    {"state", get_state, nullptr, nullptr, nullptr},
    {"decision", get_decision, nullptr, nullptr, nullptr},
    {"diff", get_diff, nullptr, nullptr, nullptr},
    {"changed_paths", get_changed_paths, nullptr, nullptr, nullptr},
    {"changes", get_changes, nullptr, nullptr, nullptr},
    {"result", get_result, nullptr, nullptr, nullptr},
    {"stdout", get_stdout, nullptr, nullptr, nullptr},
    {"risk_flags", get_risk_flags, nullptr, nullptr, nullptr},
    {"deny_reason", get_deny_reason, nullptr, nullptr, nullptr},
    {"os_calls", get_os_calls, nullptr, nullptr, nullptr},
    {"read_bytes", get_read_bytes, nullptr, nullptr, nullptr},
    {"write_bytes", get_write_bytes, nullptr, nullptr, nullptr},
    {"directory_entries", get_directory_entries, nullptr, nullptr, nullptr},
    {"output_bytes", get_output_bytes, nullptr, nullptr, nullptr},
    {"denied_accesses", get_denied_accesses, nullptr, nullptr, nullptr},
    {"result_bytes", get_result_bytes, nullptr, nullptr, nullptr},
    {"committed", get_committed, nullptr, nullptr, nullptr},
    {"commit_operations", get_commit_operations, nullptr, nullptr, nullptr},
    {"verified_paths", get_verified_paths, nullptr, nullptr, nullptr},
    {"cleanup_pending", get_cleanup_pending, nullptr, nullptr, nullptr},
    {"snapshot_ns", get_snapshot_ns, nullptr, nullptr, nullptr},
    {"execute_ns", get_execute_ns, nullptr, nullptr, nullptr},
    {"diff_ns", get_diff_ns, nullptr, nullptr, nullptr},
    {"policy_ns", get_policy_ns, nullptr, nullptr, nullptr},
    {"bind_and_store_ns", get_bind_and_store_ns, nullptr, nullptr, nullptr},
    {"commit_ns", get_commit_ns, nullptr, nullptr, nullptr},
    {"total_ns", get_total_ns, nullptr, nullptr, nullptr},
    {"result_repr", get_result_repr, nullptr, "Compute Python's actual representation only when the caller requests it.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_receipt_methods[] = {
    {"timings_ns", receipt_timings, METH_NOARGS,
     "timings_ns($self)\n--\n\nReturn stage timings without storing a Python dictionary in the core path."},
    {nullptr, nullptr, 0, nullptr},
};

// Runs as the fill of g_receipt_type, under that cell's lock. The slot array may be local because
// PyType_FromSpec copies what it needs, while the getter and method tables it points to must be
// static.
PyObject* create_receipt_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Python projection of one native QOZ receipt.")},
      {Py_tp_dealloc, reinterpret_cast<void*>(receipt_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(receipt_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(receipt_clear)},
      {Py_tp_repr, reinterpret_cast<void*>(receipt_repr)},
      {Py_tp_getset, g_receipt_getset},
      {Py_tp_methods, g_receipt_methods},
      {0, nullptr},
  };
  // Python code cannot call this type, so instances come from new_receipt and data is set by the
  // time a getter sees one. HAVE_GC has to go together with the traverse slot, PyObject_GC_New and
  // the untrack in receipt_dealloc. The text before the last dot of the name becomes __module__.
  PyType_Spec spec{"builtins.Receipt", sizeof(ReceiptObject), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION |
                       Py_TPFLAGS_HAVE_GC,
                   slots};
  return PyType_FromSpec(&spec);
}

// ---------------------------------------------------------------- RecoveryReport

struct ReportData {
  // Counters copied unchanged from the summary by build_recovery_report.
  std::uint64_t finalized_commits = 0, rolled_back = 0, cleaned = 0, orphaned = 0;
  struct Conflict {
    std::string transaction;
    // Empty when the conflict names no path; rp_conflicts then gives None in that place.
    std::optional<std::string> path;
    std::string reason;
  };
  std::vector<Conflict> conflicts;
};

struct ReportObject {
  PyObject_HEAD
  ReportData* data;
};

const ReportData& rp(PyObject* self) { return *reinterpret_cast<ReportObject*>(self)->data; }

// There is no untracking because this type has no garbage collection flag: its instances hold
// native data and no Python objects. The type reference is again released last.
void report_dealloc(PyObject* self) {
  delete reinterpret_cast<ReportObject*>(self)->data;
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyObject* rp_finalized(PyObject* self, void*) { return u64(rp(self).finalized_commits); }
PyObject* rp_rolled_back(PyObject* self, void*) { return u64(rp(self).rolled_back); }
PyObject* rp_cleaned(PyObject* self, void*) { return u64(rp(self).cleaned); }
PyObject* rp_orphaned(PyObject* self, void*) { return u64(rp(self).orphaned); }
// Gives (transaction, path or None, reason) tuples in a new list, kept in the summary's order.
PyObject* rp_conflicts(PyObject* self, void*) {
  QOZ_PY_BOUNDARY({
    const auto& cs = rp(self).conflicts;
    Ref list(PyList_New(static_cast<Py_ssize_t>(cs.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < cs.size(); ++i) {
      Ref tx(new_str(cs[i].transaction));
      // Both branches yield a new reference, so the Ref can own either one. After this, a null
      // path means that creating the string failed and not that the path was absent.
      Ref path(cs[i].path ? new_str(*cs[i].path) : Py_NewRef(Py_None));
      Ref reason(new_str(cs[i].reason));
      if (!tx || !path || !reason) return nullptr;
      PyObject* t = PyTuple_Pack(3, tx.get(), path.get(), reason.get());
      if (!t) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), t);
    }
    return list.release();
  })
}

PyGetSetDef g_report_getset[] = {
    {"finalized_commits", rp_finalized, nullptr, nullptr, nullptr},
    {"rolled_back", rp_rolled_back, nullptr, nullptr, nullptr},
    {"cleaned", rp_cleaned, nullptr, nullptr, nullptr},
    {"orphaned", rp_orphaned, nullptr, nullptr, nullptr},
    {"conflicts", rp_conflicts, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* create_report_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Python projection of startup/manual crash recovery.")},
      {Py_tp_dealloc, reinterpret_cast<void*>(report_dealloc)},
      {Py_tp_getset, g_report_getset},
      {0, nullptr},
  };
  // As with Receipt, Python code cannot create instances; build_recovery_report is what makes
  // them.
  PyType_Spec spec{"builtins.RecoveryReport", sizeof(ReportObject), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return PyType_FromSpec(&spec);
}

}  // namespace

// The pointer is borrowed from the cell, so callers must not release it. nullptr means creation
// failed and an exception is set.
PyTypeObject* receipt_type() { return reinterpret_cast<PyTypeObject*>(g_receipt_type.get(create_receipt_type)); }
PyTypeObject* recovery_report_type() {
  return reinterpret_cast<PyTypeObject*>(g_report_type.get(create_report_type));
}

// The result is put in a Ref before anything can fail, so the caller's reference is consumed even
// when this returns nullptr.
PyObject* new_receipt(ReceiptData data, PyObject* result) {
  Ref owned_result(result);
  PyTypeObject* tp = receipt_type();
  if (!tp) return nullptr;
  // PyObject_GC_New does not clear the fields, so data and result are both set before
  // PyObject_GC_Track makes the object visible to the collector. The allocation comes before the
  // two release calls; if it fails, the smart pointers still own everything and free it.
  QOZ_PY_BOUNDARY({
    auto owned = std::make_unique<ReceiptData>(std::move(data));
    auto* o = PyObject_GC_New(ReceiptObject, tp);
    if (!o) return nullptr;
    o->data = owned.release();
    o->result = owned_result.release();
    PyObject_GC_Track(o);
    return reinterpret_cast<PyObject*>(o);
  })
}

// The native copy is completed before the Python object is allocated, so no report exists with
// missing data, and an exception part way through frees the copy.
PyObject* build_recovery_report(const RecoverySummary& summary) {
  PyTypeObject* tp = recovery_report_type();
  if (!tp) return nullptr;
  QOZ_PY_BOUNDARY({
    auto data = std::make_unique<ReportData>();
    data->finalized_commits = summary.finalized_commits;
    data->rolled_back = summary.rolled_back;
    data->cleaned = summary.cleaned;
    data->orphaned = summary.orphaned;
    for (const auto& c : summary.conflicts) {
      // The identifier is stored as text, two lowercase characters per byte, so a byte of 10
      // becomes "0a".
      data->conflicts.push_back({hex_lower(c.transaction.bytes.data(), c.transaction.bytes.size()), c.path, c.reason});
    }
    auto* o = reinterpret_cast<ReportObject*>(tp->tp_alloc(tp, 0));
    if (!o) return nullptr;
    o->data = data.release();
    return reinterpret_cast<PyObject*>(o);
  })
}

// The converted result is held by a Ref while the other fields are filled in, so an exception
// there does not leak it; release then passes it to new_receipt. The committed attribute comes
// from the transaction state, not from the presence of r.commit.
PyObject* build_receipt(RunReceipt&& r) {
  QOZ_PY_BOUNDARY({
    ReceiptData d;
    const auto tag = static_cast<std::uint8_t>(r.decision.tag);
    if (tag < 6) {
      // Tags 0 to 5 are denials and are the only case that sets deny_reason; it reads as None
      // otherwise.
      d.decision = "denied";
      d.deny_reason = std::string(deny_reason_name(r.decision.deny_reason()));
    } else if (tag == 6) {
      d.decision = "auto_approved";
    } else {
      // Tags from 7 up land here, the only branch that fills risk_flags. With tag 6 the list stays
      // empty even though the decision was an approval.
      d.decision = "pending_approval";
      for (RiskFlag f : r.decision.flags) d.risk_flags.emplace_back(risk_flag_name(f));
    }
    if (r.commit) {
      // Without a commit record the two counts stay empty and read as None, and cleanup_pending
      // stays false.
      d.commit_operations = r.commit->commit_operations;
      d.verified_paths = r.commit->verified_paths;
      d.cleanup_pending = r.commit->cleanup_pending;
    }
    PyObject* result = value_to_python(r.result, 0);
    if (!result) return nullptr;
    Ref owned_result(result);
    d.transaction = hex_lower(r.transaction.bytes.data(), r.transaction.bytes.size());
    d.base_snapshot = hex_lower(r.base_snapshot.bytes.data(), r.base_snapshot.bytes.size());
    d.diff = hex_lower(r.diff.bytes.data(), r.diff.bytes.size());
    d.state = state_python_name(r.state);
    d.committed = r.state == TransactionState::Committed;
    d.changes.reserve(r.changes.size());
    for (const auto& e : r.changes) d.changes.emplace_back(e.path.text(), std::string(diff_kind_name(e.kind)));
    d.changed_paths = r.changed_paths;
    d.stdout_text = std::move(r.stdout_text);
    d.os_calls = r.os_calls;
    d.read_bytes = r.read_bytes;
    d.write_bytes = r.write_bytes;
    d.directory_entries = r.directory_entries;
    d.output_bytes = r.output_bytes;
    d.denied_accesses = r.denied_accesses;
    d.result_bytes = r.result_bytes;
    d.snapshot_ns = r.snapshot_ns;
    d.execute_ns = r.execute_ns;
    d.diff_ns = r.diff_ns;
    d.policy_ns = r.policy_ns;
    d.bind_and_store_ns = r.bind_and_store_ns;
    d.commit_ns = r.commit_ns;
    d.total_ns = r.total_ns;
    return new_receipt(std::move(d), owned_result.release());
  })
}

}  // namespace qoz::py
