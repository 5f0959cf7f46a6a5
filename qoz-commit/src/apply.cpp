#include "qoz-commit/src/apply.hpp"

#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/src/stage.hpp"

namespace qoz {

namespace {
using obrix::unexpected;

std::string leaf_of(const PlanOperation& op) {
  obrix::invariant(!op.path.is_root(), "commit operations cannot target the workspace root");
  return std::string(op.path.name());
}

// The node-state check: mismatch is a verification failure at the path.
CommitResult<void> check_node(int dir, const std::string& leaf, const PlanOperation& op) {
  auto obs = observe_node(dir, leaf, op.state);
  if (!obs) return unexpected(CommitError::from(std::move(obs).error()));
  if (!obs->matches) return unexpected(CommitError::verification_failed(op.path, op.state, obs->observed));
  return {};
}

CommitResult<void> sync_parent(int parent, const VPath& path) {
  if (auto s = sync_directory(parent); !s) return unexpected(snap_io(path, "sync committed parent directory", std::move(s).error()));
  return {};
}

// Another party changed `path` while the commit was applying.
CommitError changed_by_host(const VPath& path, const NodeState& expected, int dir, const std::string& name) {
  DependencyConflict c;
  c.kind = DependencyConflict::Kind::State;
  c.path = path;
  c.expected_state = expected;
  auto st = read_stamp_at(dir, name);
  if (st && st->has_value()) c.observed_state = NodeState::from_stamp(**st);
  return CommitError::stale({std::move(c)});
}

// Another party created `path`, which the run saw absent, after revalidation.
CommitError changed_absent(const VPath& path, int dir, const std::string& name) {
  DependencyConflict c;
  c.kind = DependencyConflict::Kind::State;
  c.path = path;
  auto st = read_stamp_at(dir, name);
  if (st && st->has_value()) c.observed_state = NodeState::from_stamp(**st);
  return CommitError::stale({std::move(c)});
}

// The node at `name` is the one `witness` names and still has the stamp of
// `state` (change time aside: linking alters it).
bool still_original(int dir, const std::string& name, const NodeWitness& witness, const NodeState& state) {
  auto st = read_stamp_at(dir, name);
  if (!st || !st->has_value() || !witness.matches(**st)) return false;
  auto m = node_matches(dir, name, state);
  return m && *m;
}

CommitResult<AppliedOperation> quarantine(const PlanOperation& op, int parent, int quarantine_dir, bool link) {
  std::string leaf = leaf_of(op);
  std::string slot = stage_slot_name(op.field);
  if (auto c = check_node(parent, leaf, op); !c) {
    if (c.error().kind == CommitError::Kind::VerificationFailed) return unexpected(changed_by_host(op.path, op.state, parent, leaf));
    return unexpected(std::move(c).error());
  }
  // A replaced file stays at its path (a second link keeps it in quarantine)
  // until the new one is renamed over it; anything else is moved away.
  auto moved = link ? link_at(parent, leaf, quarantine_dir, slot) : rename_noreplace_at(parent, leaf, quarantine_dir, slot);
  if (!moved) return unexpected(snap_io(op.path, "move old node to quarantine", std::move(moved).error()));
  auto m = node_matches(quarantine_dir, slot, op.state);
  if (!m) return unexpected(std::move(m).error());
  if (!*m) {
    auto st = read_stamp_at(quarantine_dir, slot);
    std::optional<NodeState> observed;
    if (st && st->has_value()) observed = NodeState::from_stamp(**st);
    return unexpected(CommitError::verification_failed(op.path, op.state, std::move(observed)));
  }
  // A link leaves the parent's entries as they were: only the quarantine
  // gained one, so only the quarantine needs the flush.
  if (!link)
    if (auto s = sync_parent(parent, op.path); !s) return unexpected(std::move(s).error());
  if (auto s = sync_directory(quarantine_dir); !s)
    return unexpected(CommitError::failure("sync quarantine directory", std::move(s).error()));
  auto st = read_stamp_at(quarantine_dir, slot);
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  obrix::invariant(st->has_value(), "verified quarantined node remains present");
  return AppliedOperation{std::nullopt, NodeWitness::of(**st)};
}

// The directory is made and marked inside the stage, then renamed into
// place: it never appears in the workspace without its ownership marker.
CommitResult<AppliedOperation> create_directory(const TransactionId& tx, std::uint32_t index, const PlanOperation& op,
                                                int parent, int stage) {
  std::string leaf = leaf_of(op);
  std::string staged = std::to_string(index) + ".dir";
  bool in_place = false;
  if (auto r = mkdir_at(stage, staged, kWorkingDirectoryMode); !r)
    return unexpected(snap_io(op.path, "create committed directory", std::move(r).error()));
  auto fd = open_dir_at(stage, staged);
  if (!fd) return unexpected(snap_io(op.path, "open committed directory", std::move(fd).error()));
  // The directory stays private while the commit works in it; a trailing
  // operation gives it its final mode.
  if (auto m = fchmod_fd(fd->get(), kWorkingDirectoryMode); !m)
    return unexpected(snap_io(op.path, "set committed directory mode", std::move(m).error()));
  if (auto w = write_ownership_marker(fd->get(), tx, index); !w)
    return unexpected(snap_io(op.path, "write directory ownership marker", std::move(w).error()));
  if (auto r = rename_noreplace_at(stage, staged, parent, leaf); !r) {
    if (r.error().is_exists()) {
      (void)unlink_at(fd->get(), kOwnershipMarkerName);
      fd->reset();
      (void)rmdir_at(stage, staged);
      return unexpected(changed_absent(op.path, parent, leaf));
    }
    if (!r.error().is_os(EXDEV)) return unexpected(snap_io(op.path, "create committed directory", std::move(r).error()));
    // The parent is on another file system: create it in place.
    (void)unlink_at(fd->get(), kOwnershipMarkerName);
    fd->reset();
    (void)rmdir_at(stage, staged);
    in_place = true;
  }
  if (in_place) {
    if (auto r = mkdir_at(parent, leaf, kWorkingDirectoryMode); !r) {
      if (r.error().is_exists()) return unexpected(changed_absent(op.path, parent, leaf));
      return unexpected(snap_io(op.path, "create committed directory", std::move(r).error()));
    }
    fd = open_dir_at(parent, leaf);
    if (!fd) return unexpected(snap_io(op.path, "open committed directory", std::move(fd).error()));
    if (auto m = fchmod_fd(fd->get(), kWorkingDirectoryMode); !m)
      return unexpected(snap_io(op.path, "set committed directory mode", std::move(m).error()));
    if (auto w = write_ownership_marker(fd->get(), tx, index); !w)
      return unexpected(snap_io(op.path, "write directory ownership marker", std::move(w).error()));
  }
  if (auto s = sync_file(fd->get()); !s) return unexpected(snap_io(op.path, "sync committed directory", std::move(s).error()));
  if (auto s = sync_parent(parent, op.path); !s) return unexpected(std::move(s).error());
  auto st = read_directory_stamp(fd->get(), op.path.text());
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  AppliedOperation out;
  out.witness = NodeWitness::of(*st);
  out.created.emplace(op.path, std::move(fd).value());
  return out;
}

// Before and after a rename over a replaced node: it must still be the node
// the run saw, unchanged. A write that lands in it meanwhile is found in its
// quarantine link afterwards.
CommitResult<void> check_replaced(const PlanOperation& op, const ReplacedNode& r, int parent, const std::string& leaf) {
  if (!still_original(parent, leaf, r.old_node, r.precondition))
    return unexpected(changed_by_host(op.path, r.precondition, parent, leaf));
  return {};
}
CommitResult<void> check_quarantined(const PlanOperation& op, const ReplacedNode& r, int quarantine_dir) {
  std::string slot = stage_slot_name(r.quarantine_slot);
  if (!still_original(quarantine_dir, slot, r.old_node, r.precondition))
    return unexpected(changed_by_host(op.path, r.precondition, quarantine_dir, slot));
  return {};
}

CommitResult<AppliedOperation> install_file(const PlanOperation& op, int parent, int stage, int quarantine_dir,
                                            const std::optional<ReplacedNode>& replacing) {
  std::string leaf = leaf_of(op);
  std::string slot = stage_slot_name(op.field);
  // The staged file is proven before it is installed and is the node the
  // install leaves at the path: from the moment it is there another party
  // may write into it (or replace it), and that is a change on top of the
  // commit, not a failed install.
  if (auto c = check_node(stage, slot, op); !c) return unexpected(std::move(c).error());
  auto fd = open_at(stage, slot, OpenOptions::read());
  if (!fd) return unexpected(snap_io(op.path, "open committed file", std::move(fd).error()));
  if (replacing) {
    if (auto c = check_replaced(op, *replacing, parent, leaf); !c) return unexpected(std::move(c).error());
    // The staged file keeps its own name (rollback proves the install by
    // it); a second link is renamed over the old node in one step.
    std::string swap = slot + ".swap";
    if (auto l = link_at(stage, slot, stage, swap); !l && !l.error().is_exists())
      return unexpected(snap_io(op.path, "install committed file", std::move(l).error()));
    if (auto r = rename_at(stage, swap, parent, leaf); !r)
      return unexpected(snap_io(op.path, "install committed file", std::move(r).error()));
    if (auto c = check_quarantined(op, *replacing, quarantine_dir); !c) return unexpected(std::move(c).error());
  } else if (auto l = link_at(stage, slot, parent, leaf); !l) {
    // A hard link never replaces an existing entry: one another party made
    // since revalidation makes the transaction stale.
    if (l.error().is_exists()) return unexpected(changed_absent(op.path, parent, leaf));
    return unexpected(snap_io(op.path, "install committed file", std::move(l).error()));
  }
  if (auto s = sync_file(fd->get()); !s) return unexpected(snap_io(op.path, "sync committed file", std::move(s).error()));
  if (auto s = sync_parent(parent, op.path); !s) return unexpected(std::move(s).error());
  auto st = read_open_file_stamp(fd->get(), op.path.text());
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  return AppliedOperation{std::nullopt, NodeWitness::of(*st)};
}

CommitResult<AppliedOperation> install_symlink(const PlanOperation& op, int parent, int stage, int quarantine_dir,
                                               const std::optional<ReplacedNode>& replacing) {
  std::string leaf = leaf_of(op);
  if (replacing) {
    if (auto c = check_replaced(op, *replacing, parent, leaf); !c) return unexpected(std::move(c).error());
    if (auto r = rename_at(stage, staged_link_name(op.field), parent, leaf); !r)
      return unexpected(snap_io(op.path, "install committed symbolic link", std::move(r).error()));
    if (auto c = check_quarantined(op, *replacing, quarantine_dir); !c) return unexpected(std::move(c).error());
  } else if (auto r = rename_noreplace_at(stage, staged_link_name(op.field), parent, leaf); !r) {
    // Refuses an entry another process put at the leaf after revalidation.
    if (r.error().is_exists()) return unexpected(changed_absent(op.path, parent, leaf));
    return unexpected(snap_io(op.path, "install committed symbolic link", std::move(r).error()));
  }
  if (auto c = check_node(parent, leaf, op); !c) return unexpected(std::move(c).error());
  if (auto s = sync_parent(parent, op.path); !s) return unexpected(std::move(s).error());
  auto st = read_stamp_at(parent, leaf);
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  obrix::invariant(st->has_value(), "verified committed symlink remains present");
  return AppliedOperation{std::nullopt, NodeWitness::of(**st)};
}

CommitResult<AppliedOperation> set_directory_mode(const PlanOperation& op, int parent) {
  std::string leaf = leaf_of(op);
  // Only the mode changes here, so the directory is proven by identity and
  // mode: its times have moved with the installs and removals inside it.
  auto st = read_stamp_at(parent, leaf);
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  bool ok = st->has_value() && (*st)->kind == NodeKind::Directory && (*st)->mode == op.state.mode;
  if (ok)
    if (const FileStamp* want = std::get_if<FileStamp>(&op.state.identity)) ok = want->file_id == (*st)->file_id;
  if (!ok) {
    std::optional<NodeState> observed;
    if (st->has_value()) observed = NodeState::from_stamp(**st);
    return unexpected(CommitError::verification_failed(op.path, op.state, std::move(observed)));
  }
  auto fd = open_dir_at(parent, leaf);
  if (!fd) return unexpected(snap_io(op.path, "open directory for metadata commit", std::move(fd).error()));
  if (auto m = fchmod_fd(fd->get(), op.field & 07777); !m)
    return unexpected(snap_io(op.path, "set committed directory mode", std::move(m).error()));
  if (auto s = sync_file(fd->get()); !s)
    return unexpected(snap_io(op.path, "sync committed directory mode", std::move(s).error()));
  if (auto s = sync_parent(parent, op.path); !s) return unexpected(std::move(s).error());
  auto ds = read_directory_stamp(fd->get(), op.path.text());
  if (!ds) return unexpected(CommitError::from(std::move(ds).error()));
  return AppliedOperation{std::nullopt, NodeWitness::of(*ds)};
}
}  // namespace

CommitResult<AppliedOperation> install_operation(const TransactionId& transaction, std::uint32_t index,
                                                 const PlanOperation& op, int parent, int stage, int quarantine_dir,
                                                 const ApplyMode& mode) {
  switch (op.kind) {
    case PlanOperationKind::Quarantine: return quarantine(op, parent, quarantine_dir, mode.link_quarantine);
    case PlanOperationKind::CreateDirectory: return create_directory(transaction, index, op, parent, stage);
    case PlanOperationKind::InstallFile: return install_file(op, parent, stage, quarantine_dir, mode.replacing);
    case PlanOperationKind::InstallSymlink: return install_symlink(op, parent, stage, quarantine_dir, mode.replacing);
    case PlanOperationKind::SetDirectoryMode: return set_directory_mode(op, parent);
  }
  throw obrix::InternalError("unknown plan operation kind");
}

CommitResult<void> check_set_aside(const PlanOperation& op, const NodeWitness& done, int quarantine_dir) {
  std::string slot = stage_slot_name(op.field);
  if (!still_original(quarantine_dir, slot, done, op.state))
    return unexpected(changed_by_host(op.path, op.state, quarantine_dir, slot));
  return {};
}

CommitResult<void> clear_ownership_marker(const PlanOperation& op, std::uint32_t index,
                                          const TransactionId& transaction, const PinnedParents& pinned,
                                          const NodeWitness& done_witness) {
  if (op.kind != PlanOperationKind::CreateDirectory) return {};
  auto it = pinned.find(op.path);
  if (it == pinned.end())
    return unexpected(CommitError::failure("locate pinned created directory",
                                           SysError::invalid_data("created directory " + op.path.text() + " was not pinned")));
  int dir = it->second.get();
  auto st = read_directory_stamp(dir, op.path.text());
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  if (!done_witness.matches(*st))
    return unexpected(CommitError::failure("created directory ownership witness mismatch",
                                           SysError::invalid_data("ownership witness mismatch")));
  auto v = verify_ownership_marker(dir, transaction, index);
  if (!v) return unexpected(snap_io(op.path, "verify directory ownership marker", std::move(v).error()));
  if (!*v)
    return unexpected(CommitError::failure("directory ownership marker mismatch",
                                           SysError::invalid_data("ownership marker mismatch")));
  if (auto u = unlink_at(dir, kOwnershipMarkerName); !u)
    return unexpected(snap_io(op.path, "remove directory ownership marker", std::move(u).error()));
  if (auto s = sync_directory(dir); !s)
    return unexpected(snap_io(op.path, "sync directory ownership marker removal", std::move(s).error()));
  return {};
}

}  // namespace qoz
