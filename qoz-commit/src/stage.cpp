/*
 * Turns the blobs a plan refers to into entries of a stage directory, and compares host nodes with
 * the states a plan expects. stage_content names its entries after each operation's field number,
 * so two install operations sharing a number would collide. It stops at the first error and leaves
 * earlier entries in place. node_matches answers for one node, while verify_applied_plan walks the
 * plan's final states beneath the root.
 */
#include "qoz-commit/src/stage.hpp"

#include <optional>
#include <set>

#include "obrix-types/src/utf8.hpp"
#include "qoz-commit/src/capture.hpp"

namespace qoz {

namespace {
using obrix::unexpected;
using VK = CommitValidationError::Kind;
}  // namespace

std::string stage_slot_name(std::uint32_t slot) { return std::to_string(slot); }

CommitResult<void> check_symlink_target(const VPath& path, std::string_view target) {
  if (!obrix::utf8::is_valid(target)) return unexpected(CommitError::from(SnapshotError::non_portable_symlink(path.text())));
  if (target.empty())
    return unexpected(snap_io(path, "validate symlink target",
                              SysError::custom(SysError::Kind::InvalidInput, "symlink target is empty")));
  // The containment check reads backslashes as separators; the link itself
  // keeps the target's own bytes, so it verifies against its digest.
  std::string converted(target);
  for (char& c : converted)
    if (c == '\\') c = '/';
  // The target is resolved from the link's parent. For a link at a/l, the target ..\x becomes
  // ../x, which joined to a gives x and passes; for a link at l the same target climbs above the
  // root and is refused.
  VPath base = path.parent().value_or(VPath::root());
  auto joined = base.join(converted);
  if (!joined)
    return unexpected(snap_io(path, "validate symlink target",
                              SysError::custom(SysError::Kind::PermissionDenied, std::string(vpath_error_text(joined.error())))));
  return {};
}
std::string staged_link_name(std::uint32_t slot) { return std::to_string(slot) + ".link"; }

CommitResult<void> stage_content(BlobStore& blobs, const std::string& blob_dir,
                                 const std::vector<PlanOperation>& ops, int stage_dir) {
  for (const auto& op : ops) {
    if (op.kind != PlanOperationKind::InstallFile && op.kind != PlanOperationKind::InstallSymlink) continue;
    // The identity can hold other things than a digest, and without one there is no blob to read.
    const Digest* digest = std::get_if<Digest>(&op.state.identity);
    if (!digest) return unexpected(CommitError::from(CommitValidationError::of(VK::AfterStateNotBlobBacked, op.path.text())));
    auto bytes = blobs.read_blob(*digest, UINT64_MAX);
    if (!bytes) return unexpected(CommitError::blob(bytes.error().message));
    // Checked before the slot is created, so a wrong size leaves no entry behind. The hash is
    // computed only for the message.
    if (bytes->size() != op.state.size)
      return unexpected(CommitError::blob("blob corruption at " + blob_dir + ": expected " + digest->hex() + ", got " +
                                          blake3_hash(*bytes).hex()));
    std::string slot = stage_slot_name(op.field);
    auto fd = open_at(stage_dir, slot, OpenOptions::write_new());
    if (!fd) return unexpected(CommitError::failure("create staged content", std::move(fd).error()));
    if (auto w = write_all(fd->get(), *bytes); !w)
      return unexpected(CommitError::failure("write staged content", std::move(w).error()));
    if (op.kind == PlanOperationKind::InstallFile) {
      // The mode given at creation is cut by the umask, while fchmod is not. The mask keeps the
      // permission, setuid, setgid and sticky bits and drops the file type. Setting the mode
      // before the sync lets one flush cover both.
      if (auto m = fchmod_fd(fd->get(), op.state.mode & 07777); !m)
        return unexpected(CommitError::failure("set staged file mode", std::move(m).error()));
      if (auto s = sync_file(fd->get()); !s)
        return unexpected(CommitError::failure("sync staged content", std::move(s).error()));
      continue;
    }
    // A symlink gets two entries: with field 3, the file 3 holds the target text and 3.link is the
    // link itself. The file is written and synced before the target is checked, so a refused
    // target leaves it behind.
    if (auto s = sync_file(fd->get()); !s)
      return unexpected(CommitError::failure("sync staged content", std::move(s).error()));
    const std::string& target = *bytes;
    if (auto c = check_symlink_target(op.path, target); !c) return c;
    if (auto l = symlink_at(target, stage_dir, staged_link_name(op.field)); !l)
      return unexpected(snap_io(op.path, "create symbolic link", std::move(l).error()));
  }
  return {};
}

CommitResult<bool> node_matches(int dir, std::string_view name, const NodeState& expected) {
  auto st = read_stamp_at(dir, name);
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  // A missing node is an answer, not an error.
  if (!st->has_value()) return false;
  if (const FileStamp* want = std::get_if<FileStamp>(&expected.identity)) {
    const FileStamp& s = **st;
    return s.kind == want->kind && s.size == want->size && s.mode == want->mode && s.mtime_ns == want->mtime_ns &&
           s.file_id == want->file_id;
  }
  auto obs = observe_node(dir, name, expected);
  if (!obs) return unexpected(CommitError::from(std::move(obs).error()));
  return obs->matches;
}

CommitResult<void> verify_applied_plan(int root, const CommitPlan& plan) {
  std::set<VPath> touched;
  for (const auto& op : plan.operations) touched.insert(op.path);
  auto covered = [&](const VPath& p) {
    // Walks up from the path: for a/b/c it looks up a/b/c, a/b and a. The root is left out, so an
    // operation on it would not excuse differences elsewhere.
    for (std::optional<VPath> a = p; a && !a->is_root(); a = a->parent())
      if (touched.count(*a)) return true;
    return false;
  };
  for (const auto& fs : plan.final_states) {
    auto obs = observe_node(root, fs.path.text(), fs.state);
    // Failing to observe a node is an error even at a covered path; only a difference is excused.
    if (!obs) return unexpected(CommitError::from(std::move(obs).error()));
    // Every operation proved its own result when it was applied: a path it
    // covers that differs now was changed by another party since, on top of
    // the applied commit.
    if (!obs->matches && !covered(fs.path)) return unexpected(CommitError::verification_failed(fs.path, fs.state, obs->observed));
  }
  return {};
}

}  // namespace qoz
