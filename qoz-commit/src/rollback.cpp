#include <map>

#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/src/recovery.hpp"
#include "qoz-commit/src/stage.hpp"

namespace qoz {

namespace {

using Conflict = std::optional<RecoveryConflictEntry>;

enum class Decision { NotApplied, Applied, Undone };

struct Rollback {
  int root;
  const CommitPlan& plan;
  const JournalContents& journal;
  int stage, quarantine;
  // Index of the CreateDirectory and of the Quarantine operation of a path.
  std::map<VPath, std::size_t> creates, quarantines;
  // Replacements of a file or link (replace_pairs): Quarantine -> install,
  // and install -> Quarantine.
  std::map<std::size_t, std::size_t> replaced_by, replacing;
  std::size_t current = 0;

  const NodeWitness* done_of(std::size_t index) const {
    auto d = journal.dones.find(static_cast<std::uint32_t>(index));
    return d == journal.dones.end() ? nullptr : &d->second;
  }

  // Undoes an install over a replaced node: the old node, proven by its
  // Quarantine's witness, is renamed back over the new one in one step, so
  // the path never goes missing.
  Conflict restore_replaced(const PlanOperation& op, std::size_t q, int parent, const std::string& leaf) {
    const PlanOperation& qop = plan.operations[q];
    std::string qslot = stage_slot_name(qop.field);
    const NodeWitness* qw = done_of(q);
    bool failed = false;
    auto qs = stamp(quarantine, qslot, failed);
    if (failed) return conflict(op.path, "cannot verify quarantined ownership");
    if (!qw || !qs || !qw->matches(*qs)) return conflict(op.path, "quarantined node identity changed");
    if (!rename_at(quarantine, qslot, parent, leaf).ok()) return conflict(op.path, "cannot restore quarantined node");
    if (!sync_directory(parent).ok()) return conflict(op.path, "cannot sync restored node");
    if (!sync_directory(quarantine).ok()) return conflict(op.path, "cannot sync quarantine restoration");
    return std::nullopt;
  }

  bool created_before_current(const VPath& p) const {
    auto it = creates.find(p);
    return it != creates.end() && it->second < current;
  }

  RecoveryConflictEntry conflict(const VPath& path, const char* reason) const {
    return RecoveryConflictEntry{path.text(), reason, plan.transaction};
  }

  // The stamp of `name` beneath `dir`; nullopt with `failed` set on error.
  std::optional<FileStamp> stamp(int dir, std::string_view name, bool& failed) const {
    auto st = read_stamp_at(dir, name);
    failed = !st.ok();
    if (failed || !st->has_value()) return std::nullopt;
    return **st;
  }

  // True when an earlier Quarantine of the same path was undone: the node at
  // the leaf is the original it moved away.
  bool restored_original(std::size_t index, const VPath& path, const std::optional<FileStamp>& leaf) const {
    if (!leaf) return false;
    auto q = quarantines.find(path);
    if (q == quarantines.end() || q->second >= index) return false;
    auto d = journal.dones.find(static_cast<std::uint32_t>(q->second));
    return d != journal.dones.end() && d->second.matches(*leaf);
  }

  // A file or link this commit installed that another party has written to
  // since cannot be undone without losing that write. Found before anything
  // is undone, so such a rollback stops with the workspace as the commit
  // left it rather than half undone.
  Conflict edited_install() const {
    for (std::size_t i = 0; i < plan.operations.size(); ++i) {
      const PlanOperation& op = plan.operations[i];
      if (op.kind != PlanOperationKind::InstallFile && op.kind != PlanOperationKind::InstallSymlink) continue;
      const NodeWitness* w = done_of(i);
      if (!w) continue;
      auto st = read_stamp_at(root, op.path.text());
      if (!st || !st->has_value() || !w->matches(**st)) continue;
      auto obs = observe_node(root, op.path.text(), op.state);
      if (obs && !obs->matches)
        return conflict(op.path, op.kind == PlanOperationKind::InstallFile ? "installed node content changed before rollback"
                                                                           : "installed symlink changed before rollback");
    }
    return std::nullopt;
  }

  // The leaf of an install over a replaced node still holds that old node.
  bool still_replaced_node(std::size_t install, const FileStamp& leaf) const {
    auto q = replacing.find(install);
    if (q == replacing.end()) return false;
    const NodeWitness* w = done_of(q->second);
    return w && w->matches(leaf);
  }

  bool present(int dir, std::string_view name) const {
    auto st = read_stamp_at(dir, name);
    return st.ok() && st->has_value();
  }

  Conflict run() {
    for (std::size_t j = 0; j < plan.operations.size(); ++j) {
      const auto& op = plan.operations[j];
      if (op.kind == PlanOperationKind::CreateDirectory) creates.emplace(op.path, j);
      if (op.kind == PlanOperationKind::Quarantine) quarantines.emplace(op.path, j);
    }
    replaced_by = replace_pairs(plan);
    for (const auto& [q, inst] : replaced_by) replacing.emplace(inst, q);
    if (Conflict c = edited_install()) return c;
    for (std::size_t i = plan.operations.size(); i-- > 0;) {
      current = i;
      if (i > UINT32_MAX) return RecoveryConflictEntry{std::nullopt, "operation index overflow during recovery", plan.transaction};
      auto idx = static_cast<std::uint32_t>(i);
      const PlanOperation& op = plan.operations[i];
      auto intent = journal.intents.find(idx);
      if (intent == journal.intents.end()) continue;
      auto parent_path = op.path.parent();
      if (!parent_path) return conflict(op.path, "recovery operation targets the workspace root");
      if (!intent->second.parent) return conflict(*parent_path, "recovery intent lacks a parent-directory witness");
      // A parent this commit created and a rollback already removed took the
      // operation's effect with it (it could only be removed empty).
      bool created_parent = created_before_current(*parent_path);
      SysResult<Fd> pfd = parent_path->is_root() ? dup_fd(root) : open_dir_at(root, parent_path->text());
      if (!pfd) {
        if (created_parent) continue;
        return conflict(*parent_path, "cannot open witnessed recovery parent");
      }
      auto pst = read_directory_stamp(pfd->get(), parent_path->text());
      if (!pst) return conflict(*parent_path, "cannot inspect witnessed recovery parent");
      if (!intent->second.parent->matches(*pst)) {
        if (created_parent) continue;
        return conflict(*parent_path, "recovery parent identity changed");
      }
      int parent = pfd->get();
      std::string leaf(op.path.name());
      if (op.kind != PlanOperationKind::Quarantine) {
        // The original node an earlier, interrupted rollback already moved
        // back: everything this commit put at the path is gone.
        bool failed = false;
        auto l = stamp(parent, leaf, failed);
        if (!failed && restored_original(i, op.path, l)) continue;
      }
      auto done = journal.dones.find(idx);
      std::optional<NodeWitness> witness;
      if (done != journal.dones.end()) {
        witness = done->second;
      } else {
        Conflict c;
        Decision d = decide_incomplete(i, op, intent->second, parent, leaf, c);
        if (c) return c;
        if (d == Decision::NotApplied) continue;
      }
      if (Conflict c = undo(i, op, intent->second, witness, parent, leaf)) return c;
    }
    return std::nullopt;
  }

  Decision decide_incomplete(std::size_t i, const PlanOperation& op, const IntentWitnesses& iw, int parent,
                             const std::string& leaf, Conflict& c) {
    bool failed = false;
    std::string slot = stage_slot_name(op.field);
    switch (op.kind) {
      case PlanOperationKind::Quarantine: {
        auto l = stamp(parent, leaf, failed);
        if (failed) return c = conflict(op.path, "cannot inspect incomplete quarantine operation"), Decision::NotApplied;
        auto s = stamp(quarantine, slot, failed);
        if (failed) return c = conflict(op.path, "cannot inspect incomplete quarantine slot"), Decision::NotApplied;
        // Neither at its path nor in the quarantine: another party removed
        // it before it could be set aside (only a set-aside makes the slot).
        if (!s) return Decision::NotApplied;
        // A replaced node is linked, not moved: both names present means the
        // link was made (the path may since hold another party's node).
        if (l && s && replaced_by.count(i)) return Decision::Applied;
        if (l.has_value() == s.has_value())
          return c = conflict(op.path, "incomplete quarantine has ambiguous source and destination state"),
                 Decision::NotApplied;
        // Only the set-aside makes the slot: what is in it is the node that
        // was at the path, whatever another party wrote into it since.
        return Decision::Applied;
      }
      case PlanOperationKind::CreateDirectory: {
        auto l = stamp(parent, leaf, failed);
        if (failed) return c = conflict(op.path, "cannot inspect incomplete directory creation"), Decision::NotApplied;
        // Absent, or another party's node that is no directory: the
        // creation never reached the path.
        if (!l || l->kind != NodeKind::Directory) return Decision::NotApplied;
        auto fd = open_dir_at(parent, leaf);
        if (!fd) return c = conflict(op.path, "cannot open incomplete created directory"), Decision::NotApplied;
        auto v = verify_ownership_marker(fd->get(), plan.transaction, static_cast<std::uint32_t>(i));
        if (!v) return c = conflict(op.path, "cannot verify incomplete directory ownership marker"), Decision::NotApplied;
        // The directory is renamed into place with its marker already in it:
        // one without the marker is another party's, made where the
        // creation was refused.
        return *v ? Decision::Applied : Decision::NotApplied;
      }
      case PlanOperationKind::InstallFile: {
        auto l = stamp(parent, leaf, failed);
        if (failed) return c = conflict(op.path, "cannot inspect incomplete file install"), Decision::NotApplied;
        if (!l || still_replaced_node(i, *l)) return Decision::NotApplied;
        auto s = stamp(stage, slot, failed);
        if (failed) return c = conflict(op.path, "cannot prove incomplete file install ownership"), Decision::NotApplied;
        if (!s) return c = conflict(op.path, "cannot prove incomplete file install ownership"), Decision::NotApplied;
        // Another party's node at the path: the install was refused (or its
        // node was replaced since), so nothing of it is left to undo there.
        if (s->file_id != l->file_id || s->kind != l->kind) return Decision::NotApplied;
        return Decision::Applied;
      }
      case PlanOperationKind::InstallSymlink: {
        if (!iw.staged) return c = conflict(op.path, "symlink intent lacks its staged ownership witness"), Decision::NotApplied;
        auto l = stamp(parent, leaf, failed);
        if (failed) return c = conflict(op.path, "cannot inspect incomplete symlink install"), Decision::NotApplied;
        if (l && still_replaced_node(i, *l)) return Decision::NotApplied;
        auto s = stamp(stage, staged_link_name(op.field), failed);
        if (failed) return c = conflict(op.path, "cannot inspect staged symlink ownership"), Decision::NotApplied;
        if (!l) {
          if (!s || iw.staged->matches(*s)) return Decision::NotApplied;
          return c = conflict(op.path, "incomplete symlink ownership is ambiguous"), Decision::NotApplied;
        }
        // The staged link still in the stage, or another party's node at the
        // path: nothing of this install is there.
        if (s) {
          if (iw.staged->matches(*s)) return Decision::NotApplied;
          return c = conflict(op.path, "incomplete symlink ownership is ambiguous"), Decision::NotApplied;
        }
        if (!iw.staged->matches(*l)) return Decision::NotApplied;
        auto obs = observe_node(parent, leaf, op.state);
        if (!obs) return c = conflict(op.path, "cannot verify incomplete symlink content"), Decision::NotApplied;
        if (!obs->matches) return c = conflict(op.path, "incomplete symlink content changed"), Decision::NotApplied;
        return Decision::Applied;
      }
      case PlanOperationKind::SetDirectoryMode: {
        auto l = stamp(parent, leaf, failed);
        if (failed) return c = conflict(op.path, "cannot inspect incomplete mode change"), Decision::NotApplied;
        if (!l) {
          // A directory this commit created and a rollback already removed.
          if (created_before_current(op.path)) return Decision::NotApplied;
          return c = conflict(op.path, "directory disappeared during incomplete mode change"), Decision::NotApplied;
        }
        if (const FileStamp* want = std::get_if<FileStamp>(&op.state.identity); want && want->file_id != l->file_id)
          return c = conflict(op.path, "directory identity changed during incomplete mode change"), Decision::NotApplied;
        if (l->mode == (op.field & 07777)) return Decision::Applied;
        if (l->mode == op.state.mode) return Decision::NotApplied;
        return c = conflict(op.path, "directory has neither the old nor new mode"), Decision::NotApplied;
      }
    }
    return Decision::NotApplied;
  }

  // A replaced node's Quarantine left it in place with a second link. The
  // node is the user's whatever another party wrote into it meanwhile: its
  // identity, proven by the witness, is what is restored.
  Conflict undo_linked_quarantine(const PlanOperation& op, const std::optional<NodeWitness>& w,
                                  const std::string& slot) {
    bool failed = false;
    auto s = stamp(quarantine, slot, failed);
    if (failed) return conflict(op.path, "cannot verify quarantined ownership");
    // Gone from the quarantine: the install's undo renamed it back over the
    // new node, and whatever is at the path since is another party's.
    if (!s) return std::nullopt;
    if (w && !w->matches(*s)) return conflict(op.path, "quarantined node identity changed");
    // Still at its path, replaced there by another party, or deleted or
    // renamed away by it: the link never moves the node and the install's
    // undo puts it back in one step, so a missing path is the other party's
    // doing and stays so. Nothing is restored.
    return std::nullopt;
  }

  Conflict undo(std::size_t i, const PlanOperation& op, const IntentWitnesses& iw, const std::optional<NodeWitness>& w,
                int parent, const std::string& leaf) {
    bool failed = false;
    std::string slot = stage_slot_name(op.field);
    switch (op.kind) {
      case PlanOperationKind::Quarantine: {
        if (replaced_by.count(i)) return undo_linked_quarantine(op, w, slot);
        if (w) {
          auto s = stamp(quarantine, slot, failed);
          if (failed) return conflict(op.path, "cannot verify quarantined ownership");
          if (!s) {
            // Restored by an earlier, interrupted rollback.
            auto l = stamp(parent, leaf, failed);
            if (!failed && l && w->matches(*l)) return std::nullopt;
          }
          if (!s || !w->matches(*s)) return conflict(op.path, "quarantined node identity changed");
        }
        // The node goes back as it is: bytes another party wrote into it
        // through a descriptor it held are kept with it.
        auto l = stamp(parent, leaf, failed);
        if (failed) return conflict(op.path, "cannot inspect rollback destination");
        if (l) return conflict(op.path, "rollback destination is occupied");
        if (auto r = rename_noreplace_at(quarantine, slot, parent, leaf); !r)
          return conflict(op.path, r.error().is_exists() ? "rollback destination is occupied" : "cannot restore quarantined node");
        if (!sync_directory(parent).ok()) return conflict(op.path, "cannot sync restored node");
        if (!sync_directory(quarantine).ok()) return conflict(op.path, "cannot sync quarantine restoration");
        return std::nullopt;
      }
      case PlanOperationKind::CreateDirectory: {
        if (!w) {
          auto fd = open_dir_at(parent, leaf);
          if (!fd) return conflict(op.path, "cannot open incomplete created directory");
          auto v = verify_ownership_marker(fd->get(), plan.transaction, static_cast<std::uint32_t>(i));
          if (!v) return conflict(op.path, "cannot verify created directory marker");
          if (!*v) return conflict(op.path, "created directory lacks a durable ownership proof");
        } else {
          auto l = stamp(parent, leaf, failed);
          if (failed) return conflict(op.path, "cannot verify created directory ownership");
          if (!l || restored_original(i, op.path, l)) return std::nullopt;  // already removed
          if (!w->matches(*l)) return conflict(op.path, "created directory identity changed");
        }
        auto fd = open_dir_at(parent, leaf);
        if (!fd) return conflict(op.path, "cannot open created directory for rollback");
        if (auto u = unlink_at(fd->get(), kOwnershipMarkerName); !u && !u.error().is_not_found())
          return conflict(op.path, "cannot remove created-directory ownership marker");
        if (!sync_directory(fd->get()).ok()) return conflict(op.path, "cannot sync created-directory marker removal");
        fd->reset();
        if (!rmdir_at(parent, leaf).ok()) return conflict(op.path, "created directory is not safely removable");
        if (!sync_directory(parent).ok()) return conflict(op.path, "cannot sync directory rollback");
        return std::nullopt;
      }
      case PlanOperationKind::InstallFile: {
        if (!w) {
          auto l = stamp(parent, leaf, failed);
          bool f2 = false;
          auto s = stamp(stage, slot, f2);
          if (failed || f2) return conflict(op.path, "cannot verify incomplete installed-file ownership");
          if (!l || !s || l->file_id != s->file_id || l->kind != s->kind)
            return conflict(op.path, "incomplete installed file is not the staged inode");
        } else {
          auto l = stamp(parent, leaf, failed);
          if (failed) return conflict(op.path, "cannot verify installed node ownership");
          if ((!l && present(stage, slot)) || restored_original(i, op.path, l)) return std::nullopt;  // already removed
          // Removed or replaced by another party after the install: nothing
          // of this commit is left at the path.
          if (!l || !w->matches(*l)) return std::nullopt;
        }
        auto obs = observe_node(parent, leaf, op.state);
        if (!obs) return conflict(op.path, "cannot verify installed node content");
        if (!obs->matches) return conflict(op.path, "installed node content changed before rollback");
        if (auto q = replacing.find(i); q != replacing.end()) return restore_replaced(op, q->second, parent, leaf);
        if (!unlink_at(parent, leaf).ok()) return conflict(op.path, "cannot remove installed node");
        if (!sync_directory(parent).ok()) return conflict(op.path, "cannot sync installed-node rollback");
        return std::nullopt;
      }
      case PlanOperationKind::InstallSymlink: {
        std::optional<NodeWitness> own = w ? w : iw.staged;
        if (!own) return conflict(op.path, "installed symlink lacks a durable ownership witness");
        auto l = stamp(parent, leaf, failed);
        if (failed) return conflict(op.path, "cannot verify installed symlink ownership");
        if (w && ((!l && present(stage, slot)) || restored_original(i, op.path, l))) return std::nullopt;
        if (w && (!l || !own->matches(*l))) return std::nullopt;  // removed or replaced by another party
        if (!l || !own->matches(*l)) return conflict(op.path, "installed symlink identity changed");
        auto obs = observe_node(parent, leaf, op.state);
        if (!obs) return conflict(op.path, "cannot verify installed symlink content");
        if (!obs->matches) return conflict(op.path, "installed symlink changed before rollback");
        if (auto q = replacing.find(i); q != replacing.end()) return restore_replaced(op, q->second, parent, leaf);
        if (!unlink_at(parent, leaf).ok()) return conflict(op.path, "cannot remove installed symlink");
        if (!sync_directory(parent).ok()) return conflict(op.path, "cannot sync installed-symlink rollback");
        return std::nullopt;
      }
      case PlanOperationKind::SetDirectoryMode: {
        if (w) {
          auto l = stamp(parent, leaf, failed);
          if (failed) return conflict(op.path, "cannot verify mode-change ownership");
          if (!l && created_before_current(op.path)) return std::nullopt;  // removed by an earlier rollback
          if (!l || !w->matches(*l)) return conflict(op.path, "mode-changed directory identity changed");
        }
        auto fd = open_dir_at(parent, leaf);
        if (!fd) return conflict(op.path, "cannot open directory for mode rollback");
        if (!fchmod_fd(fd->get(), op.state.mode & 07777).ok()) return conflict(op.path, "cannot restore directory mode");
        if (!sync_file(fd->get()).ok()) return conflict(op.path, "cannot sync restored directory mode");
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<RecoveryConflictEntry> recover_incomplete_operations(int root, const CommitPlan& plan,
                                                                   const JournalContents& journal, int stage,
                                                                   int quarantine) {
  Rollback r{root, plan, journal, stage, quarantine, {}, {}, {}, {}, 0};
  return r.run();
}

}  // namespace qoz
