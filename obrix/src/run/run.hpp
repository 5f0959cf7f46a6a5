#pragma once
// The run interface: a host starts a compiled program and resumes it after
// every request the program makes of the outside world (an OS call, an
// external or host-method call, a global name it never defines, pending
// futures). Each step runs on the caller's thread and ends in a
// `RunProgress`; a suspending progress carries the `RunSnapshot` that owns
// the whole run, so the host may keep it, move it to another thread or drop
// it to abandon the run. A step never throws: internal failures come back
// as RuntimeError "Internal error in obrix: {}".
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/object.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/run/os_call.hpp"
#include "obrix/src/run/print_writer.hpp"

namespace obrix {

// An exception as the host sees it (type, message, extra data, traceback
// outermost first).
using RunException = ObrixException;

struct RunSnapshotState;

// Everything of a suspended run: heap, program and the VM's state. Owned by
// the host between steps; only `resume_run` can continue it.
class RunSnapshot {
 public:
  RunSnapshot(RunSnapshot&&) noexcept;
  RunSnapshot& operator=(RunSnapshot&&) noexcept;
  ~RunSnapshot();

  // The program's script name (for the host's tracebacks).
  const CompiledProgram& program() const;

  // Counts `d`, the time the host spent answering the suspended request, as
  // running time of the run: the host's work for the program is charged to
  // its time limit, and a run whose time is up when it resumes ends at the
  // suspension point with its TimeoutError.
  void charge_host_time(Duration d);

 private:
  friend struct RunAccess;
  explicit RunSnapshot(std::unique_ptr<RunSnapshotState> s) noexcept;
  std::unique_ptr<RunSnapshotState> state_;
};

// The state of a run after a step.
namespace progress {
// The program called an external function (`method_call` false) or a
// method on a host dataclass value (`method_call` true: `args[0]` is the
// receiver).
struct ExternalCall {
  RunSnapshot snapshot;
  std::string function_name;
  std::vector<ObrixObject> args;
  std::vector<std::pair<ObrixObject, ObrixObject>> kwargs;
  std::uint32_t call_id = 0;
  bool method_call = false;
};
// The program asked for a file, the environment or the clock.
struct OsCall {
  RunSnapshot snapshot;
  obrix::OsCall call;
  std::uint32_t call_id = 0;
};
// The program waits on external futures that have no value yet.
struct ResolveFutures {
  RunSnapshot snapshot;
  std::vector<std::uint32_t> pending_call_ids;
};
// The program loaded a global name it never defines (outside a call).
struct NameLookup {
  RunSnapshot snapshot;
  std::string name;
  std::uint16_t slot = 0;
  std::uint8_t flag = 1;
};
// Final: the module's value.
struct Complete {
  ObrixObject value;
};
// Final: the exception that ended the run.
struct Error {
  RunException exception;
};
}  // namespace progress

using RunProgress = std::variant<progress::ExternalCall, progress::OsCall, progress::ResolveFutures,
                                 progress::NameLookup, progress::Complete, progress::Error>;

inline bool is_final(const RunProgress& p) noexcept {
  return std::holds_alternative<progress::Complete>(p) || std::holds_alternative<progress::Error>(p);
}

// The host's answer to a suspension.
namespace external {
// The suspended operation's value.
struct Return {
  ObrixObject value;
};
// Raised inside the program at the suspension point (catchable there).
struct Error {
  RunException exception;
};
// The suspended call evaluates to an external future for `call_id`.
struct Future {
  std::uint32_t call_id = 0;
};
// NameError "name '{}' is not defined" at the suspension point.
struct NotFound {
  std::string name;
};
}  // namespace external

using ExternalResult = std::variant<external::Return, external::Error, external::Future, external::NotFound>;

// Starts a run: inputs fill the program's first global slots in order (the
// compiler gives the input names the first slots). More inputs than input
// names, or an input the bridge refuses, end the step with RuntimeError
// "too many inputs for namespace" / "invalid input type: {}".
RunProgress start_run(CompiledProgram program, std::vector<ObrixObject> inputs, const HeapLimits& limits,
                      PrintWriter& print_writer);

// Continues a suspended run with the host's answer. The print writer is
// the one for this step (earlier output stays where the earlier writer put
// it).
RunProgress resume_run(RunSnapshot snapshot, ExternalResult answer, PrintWriter& print_writer);

// The host's outcome for one pending external future: its value, or the
// exception awaiting it raises.
struct FutureResult {
  std::uint32_t call_id = 0;
  std::variant<ObrixObject, RunException> outcome;
};

// Continues a run that left with `ResolveFutures`: settles the futures in
// the order given and runs their awaiting tasks in that order. Futures not
// given stay pending. A call id that is not pending (or is given twice),
// or a run that is not waiting for futures, ends the run with RuntimeError.
RunProgress resume_futures(RunSnapshot snapshot, std::vector<FutureResult> results, PrintWriter& print_writer);

// The nesting past which a run's results and call arguments leave as their
// repr (a worker sets its wire's nesting allowance here; unlimited by
// default). Per thread.
void set_export_nesting_limit(std::size_t levels) noexcept;
std::size_t export_nesting_limit() noexcept;

}  // namespace obrix
