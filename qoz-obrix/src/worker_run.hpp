#pragma once
// One program run over a worker process: configure, start, then serve the
// worker's events until the run completes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/requests.hpp"
#include "qoz-obrix/src/worker.hpp"

namespace qoz {

struct WorkerRunOutcome {
  std::string stdout_text;
  std::uint64_t stdout_bytes = 0;
  obrix::ObrixObject result;
  std::uint64_t result_bytes = 0;
  std::uint64_t os_calls = 0;
};

// What the run loop needs from the rest of the host for the events it
// cannot answer by itself: the OS-call service (against the run's virtual
// workspace) and the conversion of the program's uncaught exception.
class WorkerRunServices {
 public:
  virtual ~WorkerRunServices() = default;
  // Serves one OS call that has been converted and counted; the answer to
  // send back, or the error that ends the run.
  virtual RunResult<obrix::CallOutcome> serve_os_call(const obrix::OsCallEvent& call) = 0;
  // The run's error for the exception that ended the program.
  virtual RunError program_raised(std::optional<obrix::RaisedException> exception) = 0;
};

// Most events one run may send.
inline constexpr std::uint64_t kMaxRunEvents = 16'384;

RunResult<WorkerRunOutcome> run_on_worker(Worker& worker, std::string_view source, const ObrixConfig& config,
                                          TimeSpan timeout, WorkerRunServices& services);

}  // namespace qoz
