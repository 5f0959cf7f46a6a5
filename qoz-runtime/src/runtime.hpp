#pragma once
// The runtime core: a runtime opened over one workspace, and the calls that
// carry a transaction through its life — run or preview (snapshot, execute,
// diff, policy, bind, store, and commit when allowed), approve, commit,
// discard a preview, recover. Every call runs on its caller's thread and
// holds no lock across a whole run, so calls of one runtime may overlap.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "obrix-types/src/internal_error.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-commit/src/recovery.hpp"
#include "qoz-policy/src/policy.hpp"
#include "qoz-runtime/src/error.hpp"
#include "qoz-runtime/src/in_process.hpp"
#include "qoz-runtime/src/receipt.hpp"
#include "qoz-store/src/lib/pending.hpp"

namespace qoz {

struct SnapshotLimits {
  std::uint64_t node_count = 250'000;
  std::uint64_t depth = 128;
  std::uint64_t total_file_bytes = 17'179'869'184ull;
};

struct StoreLimits {
  std::uint64_t max_log_bytes = 268'435'456;
  std::uint64_t max_records = 1'000'000;
};

struct PendingLimits {
  std::uint64_t max_artifact_bytes = 134'217'728;
  std::uint64_t max_result_bytes = 16'777'216;
  std::uint64_t max_stdout_bytes = 16'777'216;
  std::uint64_t max_diff_entries = 100'000;
  std::uint64_t max_dependencies = 250'000;
  std::uint64_t max_path_bytes = 16'384;
  std::uint64_t max_preview_entries = 64;
  std::uint64_t max_preview_bytes = 134'217'728;
};

// Everything a runtime is opened with; moved into the core unchanged.
struct RuntimeConfig {
  std::string workspace;
  // Used only when `data_directory_explicit`; otherwise the data directory
  // is `.qoz-runtime/data` inside the workspace.
  std::string data_directory;
  bool data_directory_explicit = false;
  std::string virtual_root = "/workspace";
  Policy policy = builtin_policy();
  // Absent: programs run in this process through `in_process`.
  std::optional<std::string> worker_executable;
  std::uint64_t max_idle_workers = 4;
  SnapshotLimits snapshot_limits;
  CommitLimits commit_limits;
  StoreLimits store_limits;
  PendingLimits pending_limits;
  bool verify_result_projection = true;
  // The in-process interpreter (used only without a worker executable);
  // null selects default_in_process_interpreter(). A run with neither fails
  // with an unsupported-operation error.
  std::shared_ptr<InProcessInterpreter> in_process;
};

enum class RunMode : std::uint8_t { Preview = 0, Auto = 1 };
enum class ReceiptDetail : std::uint8_t { Compact = 0, Full = 1 };

// One run or preview, as the Python RunRequest gives it.
struct NativeRunRequest {
  std::string code;
  std::optional<std::string> intent;
  std::uint64_t max_program_bytes = 1'048'576;
  std::uint64_t max_recursion_depth = 512;
  std::uint64_t max_memory_bytes = 268'435'456;
  std::uint64_t max_os_calls = 10'000;
  std::uint64_t max_read_bytes = 67'108'864;
  std::uint64_t max_write_bytes = 67'108'864;
  std::uint64_t max_io_call_bytes = 4'194'304;
  std::uint64_t max_path_bytes = 16'384;
  std::uint64_t max_directory_entries = 100'000;
  std::uint64_t max_output_bytes = 1'048'576;
  std::uint64_t max_result_bytes = 1'048'576;
  std::uint64_t max_exception_bytes = 262'144;
  TimeSpan max_duration{1, 0};  // from max_duration_ms: ms / 1000 s and (ms % 1000) * 1e6 ns
  RunMode mode = RunMode::Preview;
  ReceiptDetail detail = ReceiptDetail::Compact;
};

class RuntimeCore;
using RuntimeHandle = std::shared_ptr<RuntimeCore>;

// Opens the runtime: pins the workspace and the data directory, opens the
// stores, checks the worker and recovers interrupted commits. Blocks on
// file-system work; takes no lock of its own.
NativeResult<RuntimeHandle> open_runtime(RuntimeConfig config);

// Runtime.run and Runtime.preview (the caller forces PREVIEW for preview).
NativeResult<RunReceipt> run_transaction(const RuntimeHandle& core, const NativeRunRequest& request);

// Runtime.approve: checks the pending artifact and the window, binds the
// grant and marks a held preview approved. Returns the new state (Approved).
NativeResult<TransactionState> approve_transaction(const RuntimeHandle& core, const TransactionId& transaction,
                                                   std::string_view principal, std::uint64_t issued_at_unix_ms,
                                                   std::uint64_t expires_at_unix_ms);

// Runtime.commit: loads and checks the pending artifact, the approval at
// `now_unix_ms` (0 for the automatic commit of a run), reserves, revalidates
// and commits durably. Returns the commit's receipt.
NativeResult<RunReceipt> commit_pending(const RuntimeHandle& core, const TransactionId& transaction,
                                        std::uint64_t now_unix_ms);

// Runtime.discard_preview: true when a held preview was removed.
NativeResult<bool> discard_preview(const RuntimeHandle& core, const TransactionId& transaction);

// Runtime.recover, and the automatic recovery after a failed call.
NativeResult<RecoverySummary> recover_runtime(const RuntimeHandle& core);

// What the recovery at open found (its conflict list is empty).
const RecoverySummary& startup_recovery(const RuntimeCore& core) noexcept;
// Whether runs go to worker processes.
bool uses_worker(const RuntimeCore& core) noexcept;

// ---------------------------------------------------------------------------
// The containment frame of every entry point.

// How a guarded call failed.
struct CallFailure {
  enum class Kind : std::uint8_t {
    Native,          // `error` is the call's own error
    RecoveryFailed,  // `error` is the error of the automatic recovery that followed
    Panicked,        // an internal failure was contained; the recovery after it succeeded
  };
  Kind kind = Kind::Native;
  std::optional<NativeError> error;
};

template <class T>
using GuardedResult = obrix::Result<T, CallFailure>;

namespace detail {
// One recovery after a failure; its error, or nothing when it succeeded.
std::optional<NativeError> recover_after_failure(const RuntimeHandle& core) noexcept;
}  // namespace detail

// Runs `op` (returning NativeResult<T>) so that no internal failure or
// exception escapes: an exception becomes Panicked (or RecoveryFailed)
// after one recovery; a recovery-triggering commit error gets one recovery
// too. Call it with the interpreter lock released.
template <class T, class Op>
GuardedResult<T> guarded_call(const RuntimeHandle& core, Op&& op) noexcept {
  std::optional<NativeResult<T>> outcome;
  try {
    outcome.emplace(std::forward<Op>(op)());
  } catch (...) {
    outcome.reset();
  }
  if (!outcome) {
    if (auto e = detail::recover_after_failure(core))
      return obrix::unexpected(CallFailure{CallFailure::Kind::RecoveryFailed, std::move(e)});
    return obrix::unexpected(CallFailure{CallFailure::Kind::Panicked, std::nullopt});
  }
  if (outcome->ok()) return std::move(*outcome).value();
  NativeError err = std::move(*outcome).error();
  if (err.triggers_recovery()) {
    if (auto e = detail::recover_after_failure(core))
      return obrix::unexpected(CallFailure{CallFailure::Kind::RecoveryFailed, std::move(e)});
  }
  return obrix::unexpected(CallFailure{CallFailure::Kind::Native, std::move(err)});
}

}  // namespace qoz
