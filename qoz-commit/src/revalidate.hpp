#pragma once
// Dependency revalidation: before the commit changes anything, every read and
// write dependency of the run is checked again against the host, and every
// directory the plan changes something in is opened and proven.
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/journal.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-commit/src/runtime_dir.hpp"

namespace qoz {

using PinnedParents = std::map<VPath, Fd>;

// `created` holds the directories the plan creates: a run observes those
// absent once it made them, whatever the host had there before; the write
// precondition of the path is what the host must still match.
CommitResult<std::vector<DependencyConflict>> revalidate_dependencies(const WorkspaceHandles& ws,
                                                                      const CommitLimits& limits,
                                                                      const ReadSet& reads, const WriteSet& writes,
                                                                      const std::set<VPath>& created = {});
// The paths of the plan's CreateDirectory operations.
std::set<VPath> created_directories(const std::vector<PlanOperation>& ops);
// The "directory-v1" listing digest of the directory at `path` beneath `root`.
SnapResult<Digest> listing_digest(int root, const VPath& path, std::uint64_t max_entries);
// Parents that the plan itself creates are skipped: the commit pins them as
// it creates them.
CommitResult<PinnedParents> pin_commit_parents(int root, const ReadSet& reads, const std::vector<PlanOperation>& ops);
CommitResult<std::optional<NodeWitness>> staged_symlink_witness(const PlanOperation& op, int stage_dir);

}  // namespace qoz
