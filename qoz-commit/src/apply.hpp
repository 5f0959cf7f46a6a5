#pragma once
// Applying one plan operation to the host workspace, and removing the
// ownership marker of a directory the commit created.
#include <optional>
#include <utility>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/journal.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-commit/src/revalidate.hpp"

namespace qoz {

struct AppliedOperation {
  std::optional<std::pair<VPath, Fd>> created;  // CreateDirectory only
  NodeWitness witness;
};

CommitResult<AppliedOperation> install_operation(const TransactionId& transaction, std::uint32_t index,
                                                 const PlanOperation& op, int parent, int stage, int quarantine);

CommitResult<void> clear_ownership_marker(const PlanOperation& op, std::uint32_t index,
                                          const TransactionId& transaction, const PinnedParents& pinned,
                                          const NodeWitness& done_witness);

}  // namespace qoz
