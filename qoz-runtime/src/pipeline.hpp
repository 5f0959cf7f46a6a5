#pragma once
// Pieces of the run pipeline shared by its stages and by the commit front.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "qoz-runtime/src/core.hpp"

namespace qoz {

using SteadyClock = std::chrono::steady_clock;

// Saturating nanoseconds from `start` to `end`; 0 when end is earlier.
std::uint64_t ns_between(SteadyClock::time_point start, SteadyClock::time_point end) noexcept;

// The interpreter configuration of one run: defaults for the virtual root,
// the policy's protected patterns and the request's limits.
ObrixConfig run_configuration(const RuntimeCore& core, const NativeRunRequest& request);
// The runtime-configuration fingerprint bound into the transaction.
Digest runtime_fingerprint(const RuntimeCore& core, const ObrixConfig& config);

// A Vfs failure caused by a host file that changed after the capture: the
// stale commit error it stands for.
std::optional<NativeError> stale_from_vfs(const VfsError& error);

// Why the result would fail to become a Python object (mended projection
// rules beyond the depth and type checks), or nothing.
std::optional<std::string> python_conversion_problem(const obrix::ObrixObject& result);

// The projection check of a run's or a stored result.
NativeResult<void> check_projection(const RuntimeCore& core, const obrix::ObrixObject& result);

// Called at every durability point of a commit; empty unless a test set it
// (the crash tests end the process there).
std::function<void(const CommitStep&)> commit_step_hook();
namespace runtime_testing {
void set_commit_step_hook(std::function<void(const CommitStep&)> hook);
}  // namespace runtime_testing

}  // namespace qoz
