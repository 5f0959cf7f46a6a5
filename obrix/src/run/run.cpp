// Starting and resuming runs, and the end of every step.
#include "obrix/src/run/run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/scheduler.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/run/exception_export.hpp"
#include "obrix/src/run/object_bridge.hpp"
#include "obrix/src/run/os_dispatch.hpp"
#include "obrix/src/run/run_progress.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"

namespace obrix {

// These members are defined here, where the state type is complete, because destroying the
// unique_ptr needs its destructor. A moved-from snapshot holds no state, which is why the
// accessors below check for it.
RunSnapshot::RunSnapshot(std::unique_ptr<RunSnapshotState> s) noexcept : state_(std::move(s)) {}
RunSnapshot::RunSnapshot(RunSnapshot&&) noexcept = default;
RunSnapshot& RunSnapshot::operator=(RunSnapshot&&) noexcept = default;
RunSnapshot::~RunSnapshot() = default;

const CompiledProgram& RunSnapshot::program() const {
  if (!state_) throw InternalError("snapshot should exist");
  return *state_->program;
}

// Adds the host's time to the run's own clock. Nothing is raised here: resume_run checks the limit
// before it applies the next answer, so an overrun shows up there.
void RunSnapshot::charge_host_time(Duration d) {
  if (!state_ || !state_->heap) throw InternalError("snapshot should exist");
  state_->heap->add_running_time(d);
}

namespace {
// Both flags are per thread: the balance is recorded on the thread that destroys the state, so it
// must be read on that same thread. It changes only while tracking is on.
thread_local bool t_last_balanced = true;
thread_local bool t_track_balance = false;
}
void track_heap_balance(bool on) noexcept { t_track_balance = on; }
bool last_run_heap_balanced() noexcept { return t_last_balanced; }

// The order matters. The pending OS record may hold a heap reference and needs the VM to release
// it; the VM must be gone before objects are counted, or what it still holds would look like a
// leak. Cycles are collected first because reference counts alone do not free them. The count is
// then compared with the baseline start_run took before it built the VM.
RunSnapshotState::~RunSnapshotState() {
  if (vm) clear_pending_os_result(*vm);
  vm.reset();
  if (heap && t_track_balance) {
    try {
      heap->collect_cycles();
      t_last_balanced = heap->live_count() == baseline;
    } catch (...) {
      // A destructor must not let an exception out, so a failed check counts as unbalanced.
      t_last_balanced = false;
    }
  }
}

namespace {

ExecError exec_error_from_exception(RunException e) {
  return ExecError::exc(ExceptionRaise(SimpleException(e.exc_type, std::move(e.message), std::move(e.data))));
}

// Whether every text of a host's exception that becomes a str in the
// program (its message and extra fields) is well-formed UTF-8.
bool exception_texts_valid(const RunException& e) {
  // An absent text counts as valid.
  auto ok = [](const std::optional<std::string>& t) { return !t || utf8::is_valid(*t); };
  if (!ok(e.message)) return false;
  if (!e.data) return true;
  // The object of a Unicode error is checked only when it is a str; otherwise its data may be
  // arbitrary bytes.
  if (const UnicodeErrorData* u = e.data->unicode())
    return ok(u->encoding) && ok(u->reason) &&
           (u->object.kind != UnicodeErrorObject::Kind::Str || ok(u->object.data));
  if (const JsonErrorData* j = e.data->json()) return ok(j->msg) && ok(j->doc);
  return true;
}

// Runs `body` (which leaves the VM's exit) inside the run's timed segment;
// `finish_step` ends the segment after the export.
template <class F>
RunProgress timed_step(std::unique_ptr<RunSnapshotState> st, F&& body) {
  // The segment opens before the body and stays open through the export in finish_step, since
  // exporting may run a user's __repr__, which has to count against the time limit as well.
  st->heap->start_segment();
  VmExit exit;
  try {
    // A C++ exception thrown by the body becomes an error exit, so failures and ordinary exits
    // leave through the same finish_step path and the segment is ended there.
    exit = body(*st->vm);
  } catch (const InternalError& e) {
    exit = VmExit::fail(ExecError::internal(e.what()));
  } catch (const MemoryLimitExceeded& e) {
    exit = VmExit::fail(e.resource_error().into_exec_error());
  } catch (const std::bad_alloc&) {
    exit = VmExit::fail(st->heap->allocation_failure().into_exec_error());
  }
  return finish_step(std::move(st), std::move(exit));
}

}  // namespace

RunProgress runtime_error_progress(std::string message) {
  return progress::Error{RunException(ExcType::RuntimeError, std::move(message))};
}

RunProgress start_run(CompiledProgram program, std::vector<ObrixObject> inputs, const HeapLimits& limits,
                      PrintWriter& print_writer) {
  try {
    // More inputs than the program has input names can never be bound.
    if (inputs.size() > program.input_count) return runtime_error_progress("too many inputs for namespace");
    // An early return below destroys this state, and with it the heap and the inputs converted so
    // far.
    auto st = std::make_unique<RunSnapshotState>();
    st->program = std::make_unique<CompiledProgram>(std::move(program));
    st->heap = std::make_unique<Heap>(limits, st->program->global_slot_count);
    // Taken before the VM and the inputs exist, so that whatever they add must be gone again when
    // the state is destroyed.
    st->baseline = st->heap->live_count();
    // The state owns its copy of the writer, and the VM is built on that copy. Later steps assign
    // the new writer into the same object, so the VM's reference stays valid.
    st->writer = std::make_unique<PrintWriter>(print_writer);
    st->vm = std::make_unique<VM>(*st->heap, *st->program, *st->writer);
    VM& vm = *st->vm;
    // Input i lands in global slot i: two inputs fill slots 0 and 1. Fewer inputs than names are
    // accepted, and the remaining slots are left as they were. This conversion runs before the
    // timed segment opens.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      auto v = object_to_value(std::move(inputs[i]), vm);
      if (!v.ok()) return runtime_error_progress(fmt::format("invalid input type: {}", v.error()));
      vm.globals[i] = *v;
    }
    return timed_step(std::move(st), [](VM& vm) {
      vm.start_module();
      return run_vm(vm);
    });
  } catch (const InternalError& e) {
    return runtime_error_progress(fmt::format("Internal error in obrix: {}", e.what()));
  } catch (const MemoryLimitExceeded& e) {
    // Covers the memory limit being hit during setup, before timed_step has its own handlers in
    // place.
    return progress::Error{RunException(ExcType::MemoryError, std::string("memory limit exceeded"))};
  } catch (const std::bad_alloc&) {
    return progress::Error{RunException(ExcType::MemoryError, std::string("memory limit exceeded"))};
  }
}

RunProgress resume_run(RunSnapshot snapshot, ExternalResult answer, PrintWriter& print_writer) {
  // The state now belongs to this function. An early return destroys it, so a refused answer also
  // ends the run, and the host cannot try again with the same snapshot.
  std::unique_ptr<RunSnapshotState> st = RunAccess::unwrap(snapshot);
  if (!st || !st->vm) return runtime_error_progress("Internal error in obrix: snapshot should exist");
  *st->writer = print_writer;
  // A run waiting for futures continues only with their results.
  if (waits_for_futures(*st->vm))
    return runtime_error_progress("invalid answer: the run waits for the results of its futures");
  // Time the host charged for its answer may have used up the run's time:
  // the answer is dropped and the limit raised where the run waited.
  if (auto over = st->heap->check_time_now()) {
    // Built before st is moved into timed_step. The lambda may capture it by reference because
    // timed_step calls it before returning.
    ExecError err = over->into_exec_error();
    return timed_step(std::move(st), [&](VM& vm) { return resume_with_exception(vm, std::move(err)); });
  }
  // Each kind of answer becomes one timed step. A value goes to the pending OS operation or
  // becomes the call's result, and an exception or an unknown name is raised where the run
  // stopped, so the program can catch it.
  return std::visit(
      [&](auto& a) -> RunProgress {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, external::Return>) {
          return timed_step(std::move(st), [&](VM& vm) { return resume_with_os_result(vm, std::move(a.value)); });
        } else if constexpr (std::is_same_v<T, external::Error>) {
          return timed_step(std::move(st), [&](VM& vm) {
            // A bad text fails the whole run instead of being raised in the program, because
            // raising it would create a str that is not UTF-8.
            if (!exception_texts_valid(a.exception))
              return VmExit::fail(exc_error(ExcType::RuntimeError,
                                            "invalid exception: it holds text that is not valid UTF-8"));
            return resume_with_exception(vm, exec_error_from_exception(std::move(a.exception)));
          });
        } else if constexpr (std::is_same_v<T, external::NotFound>) {
          return timed_step(std::move(st), [&](VM& vm) { return resume_with_exception(vm, name_error(a.name)); });
        } else {
          // The remaining kind defers the answer: a future is registered under the call id and the
          // program runs on. Its result arrives later through resume_futures.
          return timed_step(std::move(st), [&](VM& vm) {
            auto r = new_external_future(vm, a.call_id);
            if (!r.ok()) return VmExit::fail(std::move(r).error());
            return run_vm(vm);
          });
        }
      },
      answer);
}

RunProgress resume_futures(RunSnapshot snapshot, std::vector<FutureResult> results, PrintWriter& print_writer) {
  std::unique_ptr<RunSnapshotState> st = RunAccess::unwrap(snapshot);
  if (!st || !st->vm) return runtime_error_progress("Internal error in obrix: snapshot should exist");
  *st->writer = print_writer;
  VM& vm = *st->vm;
  if (!waits_for_futures(vm)) return runtime_error_progress("invalid future results: the run is not waiting for futures");
  // The whole batch is checked before anything is converted. Ids 3, 5, 3 are refused at the second
  // 3, and an id without a pending future is refused too.
  std::vector<std::uint32_t> seen;
  for (const FutureResult& r : results) {
    if (std::find(seen.begin(), seen.end(), r.call_id) != seen.end())
      return runtime_error_progress(fmt::format("invalid future results: call id {} is given twice", r.call_id));
    if (!future_pending(vm, r.call_id))
      return runtime_error_progress(
          fmt::format("invalid future results: no pending future has call id {}", r.call_id));
    seen.push_back(r.call_id);
  }
  return timed_step(std::move(st), [&](VM& vm) {
    std::vector<FutureOutcome> outcomes;
    outcomes.reserve(results.size());
    // Owns the converted values until they are handed over. If the third of three results cannot
    // be converted, the first two are dropped here; the same happens when a conversion throws.
    struct Release {
      Heap& heap;
      std::vector<FutureOutcome>& outcomes;
      bool armed = true;
      ~Release() {
        if (armed)
          for (FutureOutcome& o : outcomes) heap.drop_value(o.value);
      }
    } release{vm.heap, outcomes};
    for (FutureResult& r : results) {
      FutureOutcome o;
      o.call_id = r.call_id;
      if (auto* v = std::get_if<ObrixObject>(&r.outcome)) {
        auto converted = object_to_value(std::move(*v), vm);
        if (!converted.ok())
          return VmExit::fail(
              exc_error(ExcType::RuntimeError, fmt::format("invalid return type: {}", converted.error())));
        o.value = *converted;
      } else {
        o.error = exec_error_from_exception(std::move(std::get<RunException>(r.outcome)));
      }
      outcomes.push_back(std::move(o));
    }
    // Ownership passes to resume_with_futures with the next call, so the guard must let go first
    // or the values would be released twice.
    release.armed = false;
    return resume_with_futures(vm, std::move(outcomes));
  });
}

// ---- the end of a step -------------------------------------------------------------

namespace {

// Bytes an exported value holds outside the heap, charged against the
// memory limit while it exists (a result is as big as the program made it).
std::uint64_t export_bytes(const ObrixObject& o) {
  // Every nested object counts its own fixed size plus its variable data. A list holding the
  // strings "ab" and "cde" comes to three times sizeof(ObrixObject) plus 5. Kinds without a branch
  // below add only the fixed size.
  std::uint64_t n = sizeof(ObrixObject);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ObrixObject::String> || std::is_same_v<T, ObrixObject::Bytes> ||
                      std::is_same_v<T, ObrixObject::Repr> || std::is_same_v<T, ObrixObject::Path>) {
          n += x.value.size();
        } else if constexpr (std::is_same_v<T, ObrixObject::List> || std::is_same_v<T, ObrixObject::Tuple> ||
                             std::is_same_v<T, ObrixObject::Set> || std::is_same_v<T, ObrixObject::FrozenSet>) {
          for (const auto& i : x.items) n += export_bytes(i);
        } else if constexpr (std::is_same_v<T, ObrixObject::NamedTuple>) {
          for (const auto& i : x.values) n += export_bytes(i);
          for (const auto& f : x.field_names) n += f.size();
        } else if constexpr (std::is_same_v<T, ObrixObject::Dict>) {
          for (const auto& [k, v] : x.pairs) n += export_bytes(k) + export_bytes(v);
        } else if constexpr (std::is_same_v<T, ObrixObject::Dataclass>) {
          for (const auto& [k, v] : x.attrs) n += export_bytes(k) + export_bytes(v);
        } else if constexpr (std::is_same_v<T, ObrixObject::BigInt>) {
          n += x.digits.size() * 8;
        }
      },
      o.variant());
  return n;
}

Result<void, ExecError> charge_export(Heap& heap, const ObrixObject& o) {
  return precheck_growth(heap, export_bytes(o));
}

// Converts inside the timed segment; an uncatchable failure of a user
// __repr__ (or the export's size) ends the run instead.
Result<ObrixObject, ExecError> export_value(VM& vm, const Value& v) {
  // The value stays the caller's, who must still drop it. The size can be checked only once the
  // export exists, because the repr texts in it are not known earlier.
  auto o = value_to_object(v, vm);
  if (!o.ok()) return o;
  if (auto c = charge_export(vm.heap, *o); !c.ok()) return unexpected(std::move(c).error());
  return o;
}

RunProgress error_progress(RunSnapshotState& st, const ExecError& err) {
  // Internal errors carry no program exception to export, so they are reported as a RuntimeError
  // with a fixed prefix.
  if (err.is_internal())
    return progress::Error{
        RunException(ExcType::RuntimeError, fmt::format("Internal error in obrix: {}", err.internal_message()))};
  return progress::Error{export_error(err, *st.program, st.program->script_name)};
}

// Leaves the caller's pointer empty, but references to the VM and heap stay valid because the
// snapshot now owns the same objects.
RunSnapshot keep(std::unique_ptr<RunSnapshotState> st) { return RunAccess::wrap(std::move(st)); }

}  // namespace

// Turns a VM exit into what the host sees. A suspending exit moves the state into the snapshot it
// returns; a return value or an error lets the state be destroyed here. The segment is ended
// before control goes back, so the time the host takes is not measured as running time.
RunProgress finish_step(std::unique_ptr<RunSnapshotState> st, VmExit exit) {
  VM& vm = *st->vm;
  Heap& heap = *st->heap;
  struct EndSegment {
    Heap& h;
    ~EndSegment() { h.end_segment(); }
  };
  try {
    switch (exit.kind) {
      case VmExit::Kind::Return: {
        auto o = export_value(vm, exit.value);
        // Released whether or not the export succeeded, and only after it, since the export reads
        // the value.
        heap.drop_value(exit.value);
        heap.end_segment();
        if (!o.ok()) return error_progress(*st, o.error());
        return progress::Complete{std::move(*o)};
      }
      case VmExit::Kind::Error: {
        heap.end_segment();
        return error_progress(*st, *exit.error);
      }
      case VmExit::Kind::ExternalCall:
      case VmExit::Kind::MethodCall: {
        // The snapshot starts empty because the arguments still have to be exported with the VM
        // that st owns; it is filled in last.
        progress::ExternalCall p{RunAccess::wrap(nullptr), {}, {}, {}, exit.call_id,
                                 exit.kind == VmExit::Kind::MethodCall};
        p.function_name = exit.host->name.as_str(vm.interner);
        std::optional<ExecError> fail;
        if (exit.host->args) {
          CallArgs& args = *exit.host->args;
          // Stops at the first argument that fails, and the keyword loop below then stops at once,
          // so one error is reported.
          for (std::size_t i = 0; i < args.pos_count() && !fail; ++i) {
            auto o = export_value(vm, args.pos(i));
            if (o.ok()) p.args.push_back(std::move(*o));
            else fail = std::move(o).error();
          }
          for (const KwArg& kw : args.kw()) {
            if (fail) break;
            auto k = export_value(vm, kw.name);
            if (!k.ok()) {
              fail = std::move(k).error();
              break;
            }
            auto v = export_value(vm, kw.value);
            if (!v.ok()) {
              fail = std::move(v).error();
              break;
            }
            p.kwargs.emplace_back(std::move(*k), std::move(*v));
          }
          // Releases the argument references after a failure too, while the heap is still owned
          // here.
          args.clear();
        }
        heap.end_segment();
        // With a failed argument no snapshot is made: the run ends instead of being suspended with
        // an incomplete call.
        if (fail) return error_progress(*st, *fail);
        p.snapshot = keep(std::move(st));
        return p;
      }
      case VmExit::Kind::OsCall: {
        // The request already holds plain strings and public values, so nothing is left to convert
        // and the segment can end first.
        heap.end_segment();
        progress::OsCall p{RunAccess::wrap(nullptr), std::move(*exit.host->os_call), exit.call_id};
        p.snapshot = keep(std::move(st));
        return p;
      }
      case VmExit::Kind::ResolveFutures: {
        heap.end_segment();
        progress::ResolveFutures p{RunAccess::wrap(nullptr), std::move(exit.call_ids)};
        p.snapshot = keep(std::move(st));
        return p;
      }
      case VmExit::Kind::NameLookup: {
        heap.end_segment();
        // The name is copied into its own string, so the request does not depend on the VM's
        // storage.
        progress::NameLookup p{RunAccess::wrap(nullptr), std::string(vm.str(exit.lookup_name)), exit.lookup_slot, 1};
        p.snapshot = keep(std::move(st));
        return p;
      }
    }
    // Reached only when the exit kind matches none of the cases above.
    heap.end_segment();
    return runtime_error_progress("Internal error in obrix: unknown VM exit");
  } catch (const InternalError& e) {
    heap.end_segment();
    return runtime_error_progress(fmt::format("Internal error in obrix: {}", e.what()));
  }
}

}  // namespace obrix
