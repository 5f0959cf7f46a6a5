// The Runtime class: Runtime.open and the calls that carry a transaction
// through its life. Arguments are converted with the interpreter lock held;
// the lock is released around every native operation, which runs inside the
// runtime's containment frame.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "obrix-types/src/text.hpp"
#include "qoz-python/src/runtime.hpp"

#include "qoz-python/src/budget_note.hpp"
#include "qoz-python/src/receipt.hpp"

namespace qoz::py {
namespace {

// Exposes one native runtime to Python as a type whose instances each own a heap-allocated handle.
// A call method binds and copies its arguments under the interpreter lock, passes a lambda to
// call_unlocked, and then builds a Python result or hands the failure to map_native_error. Opening
// has no handle yet to run under, so runtime_open does its own unlocking and exception catching
// before it creates the object. The transaction id ties the later calls together: a previewed
// transaction is approved and committed, or discarded, by that id.
Cell g_runtime_type;

using CoreHandle = RuntimeHandle;

// The object owns `core`. It is filled in only by runtime_open, after the native open and the
// allocation have both succeeded, and Python code cannot instantiate the type itself, so the
// methods dereference the pointer without a null check.
struct RuntimeObject {
  PyObject_HEAD
  CoreHandle* core;
};

// The cast relies on PyObject_HEAD being the first member of RuntimeObject.
RuntimeObject* rt(PyObject* self) { return reinterpret_cast<RuntimeObject*>(self); }

void runtime_dealloc(PyObject* self) {
  // Dropping the last handle kills pooled workers and joins their threads.
  CoreHandle* core = rt(self)->core;
  // Detach the handle first, so the object no longer points at it while other Python threads run
  // during the delete.
  rt(self)->core = nullptr;
  // The pointer is null when an instance dies before runtime_open has stored a handle, because
  // tp_alloc zeroes the memory.
  if (core) {
    // Joining worker threads can block, so other Python threads are allowed to run meanwhile.
    Py_BEGIN_ALLOW_THREADS
    delete core;
    Py_END_ALLOW_THREADS
  }
  // An instance of a heap type holds a reference to its type. The type is read before tp_free
  // releases the memory that names it, and its reference is dropped last because tp_free is
  // reached through it.
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

// A host path from any os.PathLike giving str; bytes paths and paths holding
// a NUL byte are refused.
bool to_host_path(PyObject* obj, std::string& out) {
  // PyOS_FSPath passes str and bytes through and calls __fspath__ on other objects, so the result
  // still has to be checked for bytes below.
  Ref fs(PyOS_FSPath(obj));
  if (!fs) return false;
  if (!PyUnicode_Check(fs.get())) {
    raise_not_instance(fs.get(), "str");
    return false;
  }
  // The filesystem encoding is used rather than plain UTF-8, so on POSIX a name that Python
  // decoded with surrogate escapes turns back into its original bytes.
  Ref encoded(PyUnicode_EncodeFSDefault(fs.get()));
  if (!encoded) return false;
  // Copying by length keeps an embedded NUL in `out`, where the check below can find it; a copy
  // that stopped at the NUL would hide it.
  out.assign(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  // The system call would stop at the NUL and act on a different path.
  if (out.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  return true;
}

// The worker executable: the explicit path, else QOZ_OBRIX_WORKER when set
// (an empty value means the bare name), else the interpreter's scripts
// directory when it holds the worker as a regular file, else the bare name.
std::string resolve_worker_executable(const std::string* explicit_path) {
  // An explicit path is returned as given, without looking at the environment or the disk.
  if (explicit_path) return *explicit_path;
  static const std::string kBare = "qoz-obrix-worker";
  // Being set is what counts here: an empty variable ends the search at the bare name and skips
  // the scripts directory.
  if (const char* env = std::getenv("QOZ_OBRIX_WORKER")) return *env ? std::string(env) : kBare;
  // Each step tolerates the failure of the one before: a failed import leaves `sysconfig` null,
  // which skips the get_path call and lands in the fallback below.
  Ref sysconfig(PyImport_ImportModule("sysconfig"));
  Ref scripts(sysconfig ? PyObject_CallMethod(sysconfig.get(), "get_path", "s", "scripts") : nullptr);
  std::string dir;
  if (!scripts || scripts.get() == Py_None || !to_host_path(scripts.get(), dir)) {
    // The scripts directory is an optional hint, so its errors are dropped. Left set, the
    // exception would still be pending when runtime_open goes on to succeed.
    PyErr_Clear();
    return kBare;
  }
  // A slash is added only where needed: "/venv/bin" gives "/venv/bin/qoz-obrix-worker", and "/"
  // gives "/qoz-obrix-worker".
  std::string candidate = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + kBare;
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted, while a directory of
  // that name or a missing file falls through to the bare name.
  if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  return kBare;
}


// ---------------------------------------------------------------- errors

QozExc class_of(const NativeError& e) {
  using K = NativeError::Kind;
  switch (e.kind()) {
    case K::Commit: {
      auto k = e.commit_kind();
      // Recovery is tested before the commit kind, so a commit error that triggers recovery is
      // reported as Recovery even when its kind is Stale or Store.
      if (e.triggers_recovery()) return QozExc::Recovery;
      // The commit kind is optional; an error without one matches neither test and ends up as
      // Runtime.
      if (k && *k == CommitError::Kind::Stale) return QozExc::Stale;
      if (k && *k == CommitError::Kind::Store) return QozExc::State;
      return QozExc::Runtime;
    }
    case K::Execution:
    case K::ResultConversion: return QozExc::Execution;
    // These kinds share the State class with a Store failure during a commit, so callers catch
    // both with one exception type.
    case K::Store:
    case K::ApprovalWindow:
    case K::NoPendingArtifact:
    case K::PendingArtifactExists:
    case K::PreviewCapacity:
    case K::AlreadyCommitted: return QozExc::State;
    case K::AmbiguousRecovery: return QozExc::Recovery;
    default: return QozExc::Runtime;
  }
}

// Only two commit errors get wording of their own, and the rest use the error's text. With two
// conflicts the first reads "transaction dependencies are stale (2 conflict(s))", followed by the
// suffix from stale_paths_suffix.
std::string message_of(const NativeError& e) {
  if (e.kind() == NativeError::Kind::Commit) {
    if (auto n = e.stale_conflicts())
      return "transaction dependencies are stale (" + std::to_string(*n) + " conflict(s))" +
             e.as<CommitError>()->stale_paths_suffix();
    // A commit that failed in the store shows the inner store error alone. Both pointers are
    // tested, so a commit error without that detail falls back to the general text.
    if (auto* c = e.as<CommitError>(); c && c->kind == CommitError::Kind::Store && c->store) {
      return c->store->to_string();
    }
  }
  return e.to_string();
}

}  // namespace

PyObject* map_native_error(CallFailure&& failure) {
  QOZ_PY_BOUNDARY({
    switch (failure.kind) {
      // A panic is reported with fixed text, and `failure.error` is not read.
      case CallFailure::Kind::Panicked:
        return raise_qoz(QozExc::Internal,
                         "native QOZ panicked; the unwind was contained at the CPython C API boundary");
      // Here the error may be absent, in which case the message simply ends after the colon.
      case CallFailure::Kind::RecoveryFailed:
        return raise_qoz(QozExc::Recovery, "automatic recovery after a failed native call also failed: " +
                                               (failure.error ? failure.error->to_string() : std::string()));
      // Only native failures go on to the code below, which checks that an error is present before
      // it takes a reference to it.
      case CallFailure::Kind::Native: break;
    }
    if (!failure.error) return raise_qoz(QozExc::Internal, "native call failed without an error");
    const NativeError& e = *failure.error;
    if (e.kind() == NativeError::Kind::DataDirectoryOverlap) {
      // Overlapping directories come from the caller's arguments, so this one kind becomes a plain
      // ValueError instead of going through class_of.
      Ref msg(new_str(e.to_string()));
      if (msg) PyErr_SetObject(PyExc_ValueError, msg.get());
      return nullptr;
    }
    return raise_qoz(class_of(e), message_of(e));
  })
}

namespace {

// Runs `op` with the interpreter lock released inside the runtime's
// containment frame, holding its own core reference for the call.
template <class T, class Op>
GuardedResult<T> call_unlocked(PyObject* self, Op&& op) {
  // The handle is copied while the lock is still held, and `op` works on the copy, not on the
  // Python object.
  RuntimeHandle core = *rt(self)->core;
  // The result is made inside the unlocked block but must outlive it; the optional gives it a
  // place without requiring T to have a default value.
  std::optional<GuardedResult<T>> out;
  {
    // From here to the end of the block neither `op` nor anything it calls may touch Python
    // objects. The callers therefore capture native copies of their arguments.
    Unlocked unlocked;
    out.emplace(guarded_call<T>(core, [&] { return op(core); }));
    core.reset();  // never drop the last reference with the lock held
  }
  return std::move(*out);
}

bool arg_transaction(PyObject* arg, TransactionId& out) {
  // The exception from the parser is kept and gains a note naming the parameter.
  if (!parse_transaction_id(arg, out.bytes)) return add_param_note("transaction");
  return true;
}

// Adds `text` as a note to the exception being raised; the note is a
// courtesy, so a failure to add it keeps the original error.
void add_note(const std::string& text) {
  // Taking the exception out of the thread state lets the calls below run with no error pending,
  // and gives this function the reference until it is handed back at the end.
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  Ref note(new_str(text));
  Ref r(note ? PyObject_CallMethod(exc, "add_note", "O", note.get()) : nullptr);
  if (!r) PyErr_Clear();
  // This takes over the reference, so `exc` needs no decref.
  PyErr_SetRaisedException(exc);
}

// A time in milliseconds since the epoch. A negative or too large value is
// an OverflowError naming the parameter and its unit (the host's own text
// names neither).
bool arg_unix_ms(PyObject* arg, const char* name, std::uint64_t& out) {
  // Only the overflow error is rewritten. An argument of the wrong type keeps its own exception,
  // and in both cases the parameter note is added.
  if (to_u64(arg, out)) return true;
  if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
    // Formatting with %S calls str() on the argument, which must not run while another exception
    // is pending.
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "%s must be a time in milliseconds since the epoch, from 0 to 2**64 - 1; got %S",
                 name, arg);
  }
  return add_param_note(name);
}

// Times before 1973-03-03 (10**11 ms) are taken for seconds: an approval
// window given in seconds would be bound for good and then expire at the
// commit, losing the transaction.
constexpr std::uint64_t kLeastPlausibleUnixMs = 100'000'000'000;

// For example, 1'700'000'000 is a time in seconds and is refused, while the same moment as
// 1'700'000'000'000 passes. The limit itself is accepted.
bool check_plausible_unix_ms(std::uint64_t value, const char* name) {
  if (value >= kLeastPlausibleUnixMs) return true;
  PyErr_Format(PyExc_ValueError,
               "%s must be in milliseconds since the epoch, not seconds: %llu is before 1973-03-03 "
               "(use int(time.time() * 1000))",
               name, static_cast<unsigned long long>(value));
  return add_param_note(name);
}

}  // namespace

// Strings are copied, so the result does not depend on the Python request object once the lock is
// released.
NativeRunRequest native_request(const RequestData& d, bool force_preview) {
  NativeRunRequest r;
  r.code = d.code;
  r.intent = d.intent;
  const auto& c = d.budget.caps;
  // The indices follow the order of kBudgetNames. Adding or moving a cap means changing the names,
  // the defaults and this mapping together.
  r.max_program_bytes = c[0];
  // Milliseconds are split into whole seconds and nanoseconds: 2500 gives 2 s and 500'000'000 ns.
  // The remainder is at most 999, so the nanoseconds stay at or below 999'000'000 and fit in 32
  // bits.
  r.max_duration = TimeSpan{c[1] / 1000, static_cast<std::uint32_t>((c[1] % 1000) * 1'000'000)};
  r.max_recursion_depth = c[2];
  r.max_memory_bytes = c[3];
  r.max_os_calls = c[4];
  r.max_read_bytes = c[5];
  r.max_write_bytes = c[6];
  r.max_io_call_bytes = c[7];
  r.max_path_bytes = c[8];
  r.max_directory_entries = c[9];
  r.max_output_bytes = c[10];
  r.max_result_bytes = c[11];
  r.max_exception_bytes = c[12];
  // Forcing a preview overrides the mode stored in the request.
  r.mode = force_preview ? RunMode::Preview : static_cast<RunMode>(d.mode);
  r.detail = static_cast<ReceiptDetail>(d.detail);
  return r;
}

namespace {

// Shared body of run and preview. They differ only in the name used for argument errors and in
// whether the preview mode is forced.
PyObject* run_common(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool preview) {
  QOZ_PY_BOUNDARY({
    static const char* const names[] = {"request"};
    static const Params run_params{"run", names, 1, 1, 1};
    static const Params preview_params{"preview", names, 1, 1, 1};
    PyObject* argv[1];
    if (!bind_fast(preview ? preview_params : run_params, args, nargs, kwnames, argv)) return nullptr;
    const RequestData* data = extract_request(argv[0]);
    if (!data) return nullptr;
    NativeRunRequest request = native_request(*data, preview);
    auto out = call_unlocked<RunReceipt>(self, [&](const RuntimeHandle& core) { return run_transaction(core, request); });
    if (!out) {
      CallFailure failure = std::move(out).error();
      // The note is worked out before map_native_error, which takes the failure over by move.
      std::optional<std::string> note = budget_note(failure, request);
      map_native_error(std::move(failure));
      // add_note works on the exception being raised, so it has to come after map_native_error has
      // set one.
      if (note) add_note(*note);
      return nullptr;
    }
    return build_receipt(std::move(out).value());
  })
}

// The request's own mode applies here, so run also produces a preview when the request asks for
// one.
PyObject* runtime_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_common(self, args, nargs, kwnames, false);
}
PyObject* runtime_preview(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_common(self, args, nargs, kwnames, true);
}

// Arguments are checked in order and the first bad one is reported. Both times must convert before
// either is tested for being plausible. The result is the name of the transaction's new state, not
// a receipt.
PyObject* runtime_approve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  QOZ_PY_BOUNDARY({
    static const char* const names[] = {"transaction", "principal", "issued_at_unix_ms", "expires_at_unix_ms"};
    static const Params params{"approve", names, 4, 4, 4};
    PyObject* argv[4];
    if (!bind_fast(params, args, nargs, kwnames, argv)) return nullptr;
    TransactionId tx;
    std::string principal;
    std::uint64_t issued = 0, expires = 0;
    if (!arg_transaction(argv[0], tx)) return nullptr;
    if (!to_utf8(argv[1], principal)) return add_param_note("principal"), nullptr;
    if (!arg_unix_ms(argv[2], "issued_at_unix_ms", issued) || !arg_unix_ms(argv[3], "expires_at_unix_ms", expires) ||
        !check_plausible_unix_ms(issued, "issued_at_unix_ms") || !check_plausible_unix_ms(expires, "expires_at_unix_ms"))
      return nullptr;
    auto out = call_unlocked<TransactionState>(self, [&](const RuntimeHandle& core) {
      // Capturing by reference is fine because call_unlocked finishes the operation before it
      // returns, while these locals are still alive.
      return approve_transaction(core, tx, principal, issued, expires);
    });
    if (!out) return map_native_error(std::move(out).error());
    return PyUnicode_FromString(state_python_name(out.value()));
  })
}

// The caller supplies the current time; no clock is read here. A commit yields the same kind of
// receipt as run.
PyObject* runtime_commit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  QOZ_PY_BOUNDARY({
    static const char* const names[] = {"transaction", "now_unix_ms"};
    static const Params params{"commit", names, 2, 2, 2};
    PyObject* argv[2];
    if (!bind_fast(params, args, nargs, kwnames, argv)) return nullptr;
    TransactionId tx;
    std::uint64_t now = 0;
    if (!arg_transaction(argv[0], tx) || !arg_unix_ms(argv[1], "now_unix_ms", now)) return nullptr;
    auto out = call_unlocked<RunReceipt>(self, [&](const RuntimeHandle& core) { return commit_pending(core, tx, now); });
    if (!out) return map_native_error(std::move(out).error());
    return build_receipt(std::move(out).value());
  })
}

// The native bool is passed on as the return value, so False is an ordinary answer and only a
// failed call raises.
PyObject* runtime_discard_preview(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  QOZ_PY_BOUNDARY({
    static const char* const names[] = {"transaction"};
    static const Params params{"discard_preview", names, 1, 1, 1};
    PyObject* argv[1];
    if (!bind_fast(params, args, nargs, kwnames, argv)) return nullptr;
    TransactionId tx;
    if (!arg_transaction(argv[0], tx)) return nullptr;
    auto out = call_unlocked<bool>(self, [&](const RuntimeHandle& core) { return discard_preview(core, tx); });
    if (!out) return map_native_error(std::move(out).error());
    return PyBool_FromLong(out.value());
  })
}

PyObject* runtime_recover(PyObject* self, PyObject*) {
  QOZ_PY_BOUNDARY({
    auto out = call_unlocked<RecoverySummary>(self, [](const RuntimeHandle& core) { return recover_runtime(core); });
    if (!out) return map_native_error(std::move(out).error());
    return build_recovery_report(out.value());
  })
}

PyObject* runtime_repr(PyObject* self) {
  // The figure adds finalized commits and rolled back transactions: 2 and 1 show as 3. Conflicts,
  // cleaned and orphaned entries are left out.
  const RecoverySummary& s = startup_recovery(**rt(self)->core);
  return PyUnicode_FromFormat("Runtime(engine='%s', startup_recovered=%llu)", kEngineKind,
                              static_cast<unsigned long long>(s.finalized_commits + s.rolled_back));
}


// Omitted optional arguments arrive as null in `argv`. For the two optional paths None means the
// same as omitted, whereas `policy` is converted as soon as it is given.
PyObject* runtime_open(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  QOZ_PY_BOUNDARY({
    static const char* const names[] = {"workspace", "data_directory", "policy", "worker_path"};
    static const Params params{"open", names, 4, 1, 1};
    PyObject* argv[4];
    if (!bind_fast(params, args, nargs, kwnames, argv)) return nullptr;
    std::string workspace, data_directory, policy_name = "balanced", worker_path;
    bool explicit_data = false, explicit_worker = false;
    if (!to_host_path(argv[0], workspace)) return add_param_note("workspace"), nullptr;
    if (argv[1] && argv[1] != Py_None) {
      if (!to_host_path(argv[1], data_directory)) return add_param_note("data_directory"), nullptr;
      // The flag reaches the configuration, so the native side can tell a chosen directory from
      // the default one.
      explicit_data = true;
    }
    if (argv[2] && !to_utf8(argv[2], policy_name)) return add_param_note("policy"), nullptr;
    if (argv[3] && argv[3] != Py_None) {
      if (!to_host_path(argv[3], worker_path)) return add_param_note("worker_path"), nullptr;
      explicit_worker = true;
    }
    int profile = policy_name == "balanced" ? 0 : policy_name == "strict" ? 1 : policy_name == "paranoid" ? 2 : -1;
    if (profile < 0) {
      // The name is quoted through byte_quoted and set as a ready string object, so its content is
      // not read as a format.
      Ref msg(new_str("unknown policy profile " + obrix::byte_quoted(policy_name) +
                      "; expected balanced, strict, or paranoid"));
      if (msg) PyErr_SetObject(PyExc_ValueError, msg.get());
      return nullptr;
    }
    if (!explicit_data) {
      // The default lies inside the workspace: "/srv/app" gives "/srv/app/.qoz-runtime/data".
      data_directory = workspace + (workspace.empty() || workspace.back() == '/' ? "" : "/") + ".qoz-runtime/data";
    }
    std::string worker = resolve_worker_executable(explicit_worker ? &worker_path : nullptr);
    PyTypeObject* tp = runtime_type();
    if (!tp) return nullptr;
    RuntimeConfig config;
    config.workspace = workspace;
    config.data_directory = data_directory;
    config.data_directory_explicit = explicit_data;
    config.virtual_root = "/workspace";
    config.policy = build_policy(static_cast<PolicyProfile>(profile));
    config.worker_executable = worker;
    config.max_idle_workers = 4;
    config.verify_result_projection = true;
    std::optional<NativeResult<RuntimeHandle>> opened;
    bool panicked = false;
    {
      Unlocked unlocked;
      try {
        // guarded_call needs an open core, so this call is wrapped by hand; a C++ exception must
        // not unwind through the interpreter's C frames.
        opened.emplace(open_runtime(std::move(config)));
      } catch (...) {
        // Only a flag is set, because raising a Python exception needs the lock, which is taken
        // back when the block ends.
        panicked = true;
      }
    }
    if (panicked) {
      return raise_qoz(QozExc::Internal, "native QOZ panicked; the unwind was contained at the CPython C API boundary");
    }
    if (!*opened) return map_native_error(CallFailure{CallFailure::Kind::Native, std::move(*opened).error()});
    auto handle = std::make_unique<CoreHandle>(std::move(*opened).value());
    opened.reset();
    auto* o = reinterpret_cast<RuntimeObject*>(tp->tp_alloc(tp, 0));
    if (!o) {
      // No object exists to own the handle, so it is dropped here with the lock released, as
      // runtime_dealloc does.
      Py_BEGIN_ALLOW_THREADS
      handle.reset();
      Py_END_ALLOW_THREADS
      return nullptr;
    }
    o->core = handle.release();
    return reinterpret_cast<PyObject*>(o);
  })
}

// The keyword functions take more parameters than PyCFunction, so they are cast through a plain
// function pointer, and the flags tell the interpreter the real signature. The text before "--" in
// each doc string is what inspect reads as the signature. The type keeps pointing at this table,
// so it must have static lifetime.
PyMethodDef g_runtime_methods[] = {
    {"open", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_open)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "open(workspace, *, data_directory=None, policy='balanced', worker_path=None)\n--\n\n"
     "Open a capability-rooted workspace and recover interrupted commits."},
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_run)), METH_FASTCALL | METH_KEYWORDS,
     "run($self, request)\n--\n\nExecute one complete native transaction while the Python GIL is released."},
    {"preview", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_preview)),
     METH_FASTCALL | METH_KEYWORDS,
     "preview($self, request)\n--\n\nExecute policy-bound virtual state without changing the host workspace."},
    {"approve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_approve)),
     METH_FASTCALL | METH_KEYWORDS,
     "approve($self, transaction, principal, issued_at_unix_ms, expires_at_unix_ms)\n--\n\n"
     "Bind an independent principal's expiring approval to an exact transaction."},
    {"commit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_commit)),
     METH_FASTCALL | METH_KEYWORDS,
     "commit($self, transaction, now_unix_ms)\n--\n\nConsume a single-use reservation and commit a previewed "
     "transaction."},
    {"discard_preview", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_discard_preview)),
     METH_FASTCALL | METH_KEYWORDS,
     "discard_preview($self, transaction)\n--\n\nForget a process-local auto-approved preview without mutating the "
     "host."},
    {"recover", runtime_recover, METH_NOARGS,
     "recover($self)\n--\n\nRecover durable interrupted commits while the GIL is released."},
    {nullptr, nullptr, 0, nullptr},
};

// The slot array and the spec may be locals, since PyType_FromSpec reads them during the call.
PyObject* create_runtime_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc,
       const_cast<char*>("Python owner of one native runtime. Independent instances share no execution lock.")},
      {Py_tp_dealloc, reinterpret_cast<void*>(runtime_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(runtime_repr)},
      {Py_tp_methods, g_runtime_methods},
      {0, nullptr},
  };
  // Disallowing instantiation makes Runtime() a TypeError, which leaves Runtime.open as the way to
  // get an object. Without the base type flag the class cannot be subclassed either.
  PyType_Spec spec{"builtins.Runtime", sizeof(RuntimeObject), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return PyType_FromSpec(&spec);
}

}  // namespace

// The result is null when creating the type failed, which is why runtime_open checks it.
PyTypeObject* runtime_type() { return reinterpret_cast<PyTypeObject*>(g_runtime_type.get(create_runtime_type)); }

}  // namespace qoz::py
