#pragma once
// The commit plan: the ordered host operations of one commit and the final
// state of every diff path, with its "QOZCMT01" file format.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "obrix-types/src/bytes_io.hpp"
#include "qoz-commit/src/errors.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

enum class PlanOperationKind : std::uint8_t {
  Quarantine = 1,
  CreateDirectory = 2,
  InstallFile = 3,
  InstallSymlink = 4,
  SetDirectoryMode = 5,
};
const char* plan_operation_kind_name(PlanOperationKind k) noexcept;

struct PlanOperation {
  PlanOperationKind kind = PlanOperationKind::Quarantine;
  std::uint32_t field = 0;  // slot number or new mode; 0 for CreateDirectory
  VPath path;
  NodeState state;
  friend bool operator==(const PlanOperation&, const PlanOperation&) = default;
};

struct ExpectedState {
  VPath path;
  std::optional<NodeState> state;
  friend bool operator==(const ExpectedState&, const ExpectedState&) = default;
};

struct CommitPlan {
  std::vector<PlanOperation> operations;
  std::vector<ExpectedState> final_states;
  TransactionId transaction;
  Digest base_snapshot;
  friend bool operator==(const CommitPlan&, const CommitPlan&) = default;
};

struct CommitLimits {
  std::uint64_t max_operations = 100'000;
  std::uint64_t max_dependencies = 250'000;
  std::uint64_t max_path_bytes = 16'384;
  std::uint64_t max_plan_bytes = 134'217'728;
  std::uint64_t max_journal_bytes = 67'108'864;
  std::uint64_t max_conflicts = 128;
};

// Mode a created directory has while the commit works in it; its final mode
// comes from a trailing SetDirectoryMode operation.
inline constexpr std::uint32_t kWorkingDirectoryMode = 0700;

// Sorts by the number of "/"-separated components, then bytewise.
bool plan_path_less(const VPath& a, const VPath& b) noexcept;

// Operation order: quarantines (top-most destructive paths), directory
// creations (shallowest first), installs in diff order, then every mode
// change deepest first, after all installs.
obrix::Result<CommitPlan, CommitValidationError> build_commit_plan(const std::vector<DiffEntry>& diff,
                                                                   const WriteSet& writes,
                                                                   const TransactionId& transaction,
                                                                   const Digest& base_snapshot,
                                                                   std::uint64_t max_operations,
                                                                   std::uint64_t max_path_bytes);
// Index of the first trailing mode operation (operations.size() when none):
// the commit clears ownership markers before it.
std::size_t first_final_mode_operation(const CommitPlan& plan) noexcept;

// Replacements of a file or symbolic link by another: the index of each such
// Quarantine operation mapped to the index of the install at the same path.
// The old node is then kept in quarantine as a second link and the new one
// renamed over it, so the path is never missing; the plan file is the same.
std::map<std::size_t, std::size_t> replace_pairs(const CommitPlan& plan);

obrix::Result<std::string, CommitValidationError> encode_commit_plan(const CommitPlan& plan);
obrix::Result<CommitPlan, PlanError> decode_commit_plan(std::string_view bytes, std::uint64_t max_operations,
                                                        std::uint64_t max_path_bytes);

// Writes `plan` beneath the transaction directory: new file, every byte,
// fsync, directory fsync.
CommitResult<void> write_durable_plan(int transaction_dir, std::string_view encoded);
CommitResult<CommitPlan> read_durable_plan(int transaction_dir, const CommitLimits& limits);

// Node-state decoding shared with the other formats (kind byte first).
obrix::Result<NodeState, PlanError> decode_plan_node_state(obrix::ByteReader& r);

}  // namespace qoz
