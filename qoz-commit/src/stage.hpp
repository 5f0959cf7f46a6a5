#pragma once
// Staging the content a plan installs, checking a host node against an
// expected state, and post-commit verification of the plan's final states.
#include <string>
#include <vector>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/plan.hpp"
#include "qoz-vfs/src/blob_store.hpp"

namespace qoz {

// The commit error of a failed file-system step `op` on `path`.
inline CommitError snap_io(const VPath& path, const char* op, SysError e) {
  return CommitError::from(SnapshotError::io(path.text(), op, std::move(e)));
}

std::string stage_slot_name(std::uint32_t slot);

// A link with `target` can be installed at `path`: UTF-8, not empty, and
// leading nowhere outside the workspace (absolute targets included), read
// from the link's own folder.
CommitResult<void> check_symlink_target(const VPath& path, std::string_view target);
std::string staged_link_name(std::uint32_t slot);

// Writes every InstallFile / InstallSymlink of `ops` into `stage_dir` from the
// blob store. `blob_dir` names the blob store in corruption errors.
CommitResult<void> stage_content(BlobStore& blobs, const std::string& blob_dir,
                                 const std::vector<PlanOperation>& ops, int stage_dir);

// The node at `name` beneath `dir` against `expected`: a stamp expectation is
// compared by stamp (every field but the change time, which a rename alters),
// any other by node observation.
CommitResult<bool> node_matches(int dir, std::string_view name, const NodeState& expected);

// Post-commit verification of an applied plan (its operations all done): a
// final state that differs at a path an operation covers is another party's
// change since that operation proved its result, and is accepted; one no
// operation covers fails with CommitError::VerificationFailed.
CommitResult<void> verify_applied_plan(int root, const CommitPlan& plan);

}  // namespace qoz
