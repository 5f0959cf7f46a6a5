#pragma once
// The commit driver: reserve, plan, stage, revalidate, then apply the plan
// operation by operation under the journal, verify, mark complete and move
// the store to Committed — so that a crash anywhere leaves the old state, a
// state recovery rolls back, or a finished commit recovery can prove.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-commit/src/runtime_dir.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"
#include "qoz-vfs/src/binding.hpp"
#include "qoz-vfs/src/blob_store.hpp"

namespace qoz {

// What the commit of one stored transaction needs of its pending artifact.
struct CommitRequest {
  TransactionBinding binding;
  Digest stored_diff_digest;  // the digest stored with the artifact's diff
  std::vector<DiffEntry> diff;
  ReadSet reads;
  WriteSet writes;
};

struct CommitEnv {
  const WorkspaceHandles& workspace;
  TransactionStore& store;
  BlobStore& blobs;
  std::string blob_dir;  // host path of the blob store, for corruption errors
  CommitLimits limits;
  // Called at every durability point (the crash harness exits there).
  std::function<void(const CommitStep&)> on_step;
};

struct CommitOutcome {
  TransactionId transaction;
  std::uint64_t operations = 0;
  std::uint64_t verified = 0;
  bool cleanup_pending = false;
  std::uint64_t commit_ns = 0;
};

// The checks made before the reservation.
obrix::Result<void, CommitValidationError> validate_commit_request(const CommitRequest& request);

// Validates, reserves, plans and applies. A failure before the reservation
// (CommitError::Validation, or CommitError::Store from the reservation)
// leaves the store and the workspace untouched.
CommitResult<CommitOutcome> commit_transaction(const CommitEnv& env, const CommitRequest& request,
                                               std::uint64_t now_unix_ms);

CommitResult<Fd> create_transaction_workspace(int transactions_dir, const std::string& name);
CommitResult<void> remove_transaction_workspace(int transactions_dir, const std::string& name);
// A transaction workspace set aside for removal: "<name>.removed".
inline constexpr std::string_view kRemovedWorkspaceSuffix = ".removed";
bool is_removed_workspace_name(std::string_view name);

}  // namespace qoz
