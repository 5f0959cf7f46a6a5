#pragma once
// Executing a run's program: on a pooled worker process, or in this process
// through the in-process interpreter seam. Either way every OS call is served
// against the run's Vfs under the run's budget.
#include <string_view>

#include "qoz-obrix/src/worker_run.hpp"
#include "qoz-runtime/src/core.hpp"

namespace qoz {

using ExecutionOutcome = WorkerRunOutcome;

// The wall-clock allowance of a worker run: the engine's own timeout when
// set, else max_duration plus one second (saturating).
TimeSpan worker_allowance(const std::optional<TimeSpan>& wall_timeout, TimeSpan max_duration) noexcept;

RunResult<ExecutionOutcome> execute_program(RuntimeCore& core, std::string_view code, Vfs& vfs,
                                            const ObrixConfig& config);

}  // namespace qoz
