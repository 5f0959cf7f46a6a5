// The note that names the ExecutionBudget field a failed run broke. The
// budget's own messages name the limit's kind ("read bytes"), and a read or
// write past the per-call cap can even be refused by the transport before
// the service names it; the caller sets a field, so the note names that.
#include "qoz-python/src/budget_note.hpp"

#include <cstdint>
#include <string>

#include "obrix/src/exception_private.hpp"
#include "qoz-obrix/src/worker_transport.hpp"

namespace qoz::py {
namespace {

// The frame caps a request's budget gives the worker: a frame past the
// largest is refused by the transport before the service can name the
// budget it breaks.
void frame_limits_of(const NativeRunRequest& r, FrameLimits& limits) {
  ObrixConfig c;
  c.max_program_bytes = r.max_program_bytes;
  c.max_io_call_bytes = r.max_io_call_bytes;
  c.max_path_bytes = r.max_path_bytes;
  c.max_output_bytes = r.max_output_bytes;
  c.max_result_bytes = r.max_result_bytes;
  c.max_exception_bytes = r.max_exception_bytes;
  update_frame_limits(limits, c);
}

// True when the run failed because the worker sent an OS-call frame past
// its cap: one read or write carried more than max_io_call_bytes. The frame
// is refused either as larger than any frame may be (when the OS-call cap is
// the largest) or as larger than its kind's cap.
bool io_call_frame_refused(const WorkerFailure& w, const NativeRunRequest& r) {
  if (w.kind != WorkerFailureKind::Transport) return false;
  FrameLimits limits;
  frame_limits_of(r, limits);
  const std::string os_call = std::to_string(limits.os_call_cap.load(std::memory_order_relaxed));
  const bool os_call_largest =
      limits.os_call_cap.load(std::memory_order_relaxed) == limits.max_frame.load(std::memory_order_relaxed);
  const std::string& m = w.message;
  auto ends_with = [&m](const std::string& tail) {
    return m.size() > tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (os_call_largest && m.rfind("worker frame of ", 0) == 0)
    return ends_with(" bytes exceeds request maximum of " + os_call + " bytes");
  return m.rfind("worker event kind Some(3) has ", 0) == 0 && ends_with("; request maximum is " + os_call);
}

struct BudgetField {
  const char* name;
  std::uint64_t value;
};

BudgetField budget_field_of(LimitKind k, const NativeRunRequest& r) {
  switch (k) {
    case LimitKind::ProgramBytes: return {"max_program_bytes", r.max_program_bytes};
    case LimitKind::OsCalls: return {"max_os_calls", r.max_os_calls};
    case LimitKind::ReadBytes: return {"max_read_bytes", r.max_read_bytes};
    case LimitKind::WriteBytes: return {"max_write_bytes", r.max_write_bytes};
    case LimitKind::ReadCallBytes:
    case LimitKind::WriteCallBytes: return {"max_io_call_bytes", r.max_io_call_bytes};
    case LimitKind::PathBytes: return {"max_path_bytes", r.max_path_bytes};
    case LimitKind::DirectoryEntries: return {"max_directory_entries", r.max_directory_entries};
    case LimitKind::OutputBytes: return {"max_output_bytes", r.max_output_bytes};
    case LimitKind::ResultBytes: return {"max_result_bytes", r.max_result_bytes};
    case LimitKind::ExceptionBytes: return {"max_exception_bytes", r.max_exception_bytes};
  }
  return {"", 0};
}

}  // namespace

std::optional<std::string> budget_note(const CallFailure& f, const NativeRunRequest& r) {
  if (f.kind != CallFailure::Kind::Native || !f.error) return std::nullopt;
  const RunError* run = f.error->as<RunError>();
  if (!run) return std::nullopt;
  if (const WorkerFailure* w = run->as_worker(); w && io_call_frame_refused(*w, r)) {
    return "one read or write of the program carried more than the budget's max_io_call_bytes (" +
           std::to_string(r.max_io_call_bytes) +
           " bytes): write or read in smaller pieces, or raise ExecutionBudget(max_io_call_bytes=...)";
  }
  std::optional<BudgetField> field;
  if (const LimitExceeded* l = run->as_budget()) {
    field = budget_field_of(l->kind, r);
  } else if (const InterpreterFailure* i = run->as_interpreter()) {
    // The time and memory limits end a run with an exception the program
    // cannot catch; their texts are the interpreter's own.
    // A program raising the same type gets no note: the text must end with
    // this run's own limit.
    const obrix::ObrixException& e = i->exception;
    const std::string m = e.message.value_or(std::string());
    auto ends_with = [&m](const std::string& tail) {
      return m.size() > tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (e.exc_type == obrix::ExcType::TimeoutError && m.rfind("time limit exceeded: ", 0) == 0) {
      std::string limit_text = obrix::time_limit_message(0, 0, r.max_duration.seconds, r.max_duration.nanos);
      if (ends_with(limit_text.substr(limit_text.rfind(" > "))))
        field = BudgetField{"max_duration_ms", r.max_duration.seconds * 1000 + r.max_duration.nanos / 1'000'000};
    } else if (e.exc_type == obrix::ExcType::MemoryError && m.rfind("memory limit exceeded", 0) == 0) {
      // Past the limit while the run is set up, the text has no figures.
      if (ends_with(" bytes > " + std::to_string(r.max_memory_bytes) + " bytes") ||
          (m == "memory limit exceeded" && e.traceback.empty()))
        field = BudgetField{"max_memory_bytes", r.max_memory_bytes};
    }
  }
  if (!field || !*field->name) return std::nullopt;
  return std::string("the run broke the budget's ") + field->name + " (" + std::to_string(field->value) +
         "); raise it with ExecutionBudget(" + field->name + "=...) if the program needs more";
}

}  // namespace qoz::py
