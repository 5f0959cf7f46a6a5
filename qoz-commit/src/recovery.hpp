#pragma once
// Rollback of an interrupted commit's journaled operations, and the recovery
// driver that finalises or rolls back every transaction workspace it finds.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/journal.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-commit/src/runtime_dir.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"

namespace qoz {

struct RecoveryConflictEntry {
  std::optional<std::string> path;
  std::string reason;
  TransactionId transaction;
  // What each path of the transaction holds and where its originals are
  // kept, when recovery set the transaction aside.
  std::string detail;
  friend bool operator==(const RecoveryConflictEntry&, const RecoveryConflictEntry&) = default;
  // "<transaction> at <path>: <reason>" (or without " at <path>"), then the
  // detail on the following lines.
  std::string to_string() const;
};

struct RecoverySummary {
  std::vector<RecoveryConflictEntry> conflicts;
  std::uint64_t finalized_commits = 0;
  std::uint64_t rolled_back = 0;
  std::uint64_t cleaned = 0;
  std::uint64_t orphaned = 0;
};

// The error a runtime reports when recovery leaves conflicts: the count, then
// every conflict (transaction, path, reason).
std::string recovery_conflicts_text(const std::vector<RecoveryConflictEntry>& conflicts);

// Undoes the journaled operations of one plan, last to first, proving every
// node before it moves, removes or changes it. A re-run after an interrupted
// rollback recognises the operations already undone.
std::optional<RecoveryConflictEntry> recover_incomplete_operations(int root, const CommitPlan& plan,
                                                                   const JournalContents& journal, int stage,
                                                                   int quarantine);

struct RecoveryEnv {
  const WorkspaceHandles& workspace;
  TransactionStore& store;
  CommitLimits limits;
};

CommitResult<RecoverySummary> recover_workspace(const RecoveryEnv& env);
// The same with the exclusive workspace lock already held by the caller.
CommitResult<RecoverySummary> recover_workspace_locked(const RecoveryEnv& env);
// Recovers the one transaction workspace `name`; the lock is held.
CommitResult<RecoverySummary> recover_transaction_locked(const RecoveryEnv& env, const std::string& name);
// Whether `transactions` holds a transaction workspace recovery would visit.
CommitResult<bool> has_unsettled_transactions(const RecoveryEnv& env);

// A transaction workspace recovery could not settle is renamed
// "<name>.unresolved", so that it blocks no open or commit; every later
// recovery tries it again, quietly, and removes it once it settles.
inline constexpr std::string_view kUnresolvedWorkspaceSuffix = ".unresolved";
bool is_unresolved_workspace_name(std::string_view name);

}  // namespace qoz
