#pragma once
// One program run over a worker process: configure, start, then serve the
// worker's events until the run completes. OS calls are served against the
// run's Vfs by the OS-call service; name lookups are answered "undefined";
// external calls and futures are not supported over a worker.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/requests.hpp"
#include "obrix/src/run/os_call.hpp"
#include "qoz-obrix/src/lib.hpp"
#include "qoz-obrix/src/worker.hpp"

namespace qoz {

struct WorkerRunOutcome {
  std::string stdout_text;
  std::uint64_t stdout_bytes = 0;
  obrix::ObrixObject result;
  std::uint64_t result_bytes = 0;
  // The run's OS-call counters, for the receipt.
  std::uint64_t os_calls = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t directory_entries = 0;
  std::uint64_t denied_accesses = 0;
  // The refused protected accesses, in order; the policy reads them.
  std::vector<ProtectedAccess> denied;
};

// Most events one run may send.
inline constexpr std::uint64_t kMaxRunEvents = 16'384;

// The interpreter's call for a worker's OS-call event, or the Protocol
// failure of an event that names no function, an open() mode the parser
// refuses or a getenv without a usable default.
RunResult<obrix::OsCall> os_call_from_event(obrix::OsCallEvent&& event);

// The worker stays the caller's; after a Budget, Vfs or Worker failure it
// must be dropped rather than reset. The Vfs keeps the effects of every call
// served before a failure. `started`, when given, is set once the worker
// has acknowledged the configuration: before that it has run nothing, so a
// failure leaves the Vfs untouched and the run may go to another worker.
RunResult<WorkerRunOutcome> run_on_worker(Worker& worker, std::string_view source, Vfs& vfs,
                                          const ObrixConfig& config, TimeSpan timeout, bool* started = nullptr);

}  // namespace qoz
