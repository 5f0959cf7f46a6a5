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

// How a replacement of a file or symbolic link is applied (replace_pairs):
// its Quarantine links the old node into quarantine and leaves it in place;
// its install renames the new node over it, after proving the old node is
// still the one the run saw.
struct ReplacedNode {
  std::uint32_t quarantine_slot = 0;
  NodeState precondition;  // the Quarantine operation's state
  NodeWitness old_node;    // its done witness
};
struct ApplyMode {
  bool link_quarantine = false;           // Quarantine of a replaced file or link
  std::optional<ReplacedNode> replacing;  // install over such a node
};

// A node another party changed while the commit was applying is reported as
// CommitError::Stale naming its path; the driver then undoes the commit.
CommitResult<AppliedOperation> install_operation(const TransactionId& transaction, std::uint32_t index,
                                                 const PlanOperation& op, int parent, int stage, int quarantine,
                                                 const ApplyMode& mode = {});

// The node a Quarantine set aside is still the one the run saw, unchanged.
// A writer holding it open, or one that opened its path just before the
// install, writes into it after the install: the commit must not be
// declared done over such a write (CommitError::Stale naming the path).
CommitResult<void> check_set_aside(const PlanOperation& op, const NodeWitness& done, int quarantine);

CommitResult<void> clear_ownership_marker(const PlanOperation& op, std::uint32_t index,
                                          const TransactionId& transaction, const PinnedParents& pinned,
                                          const NodeWitness& done_witness);

}  // namespace qoz
