/*
 * Turns a run's overlay into an ordered list of path changes with one digest, and rebuilds the
 * same structure from stored entries. compute_diff collects candidate paths, settles every
 * after-state, then compares each with the snapshot and encodes what differs. validate_stored_diff
 * checks raw path text and hands over to validate_diff, which enforces the order, path and kind
 * rules and recomputes the digest. Both routes encode entries the same way, so equal entries give
 * equal digests.
 */
#include "qoz-vfs/src/diff.hpp"

#include "obrix-types/src/internal_error.hpp"

namespace qoz {

Digest digest_diff_entries(const std::vector<DiffEntry>& entries) {
  obrix::ByteWriter w(entries.size() * 128);
  for (const auto& e : entries) encode_diff_entry(w, e);
  return diff_digest(w.view());
}

// node_state_eq leaves out the mode, so a file that keeps its size and digest but goes from 0644
// to 0755 is a MetadataChange. A stamp never equals a digest, so an identity that changes form
// counts as Modify. Two absent states would yield Create, so both callers rule that case out
// first.
DiffKind derive_diff_kind(const std::optional<NodeState>& before, const std::optional<NodeState>& after) {
  if (!before) return DiffKind::Create;
  if (!after) return DiffKind::Delete;
  return node_state_eq(*before, *after) ? DiffKind::MetadataChange : DiffKind::Modify;
}

obrix::Result<Diff, VfsError> compute_diff(const Vfs& vfs) {
  const Snapshot& snap = *vfs.snapshot();
  const auto& keys = vfs.overlay_paths();

  // Candidates: every overlay path, plus the snapshot subtree below each
  // tombstone. Built as a sorted vector (merge of sorted runs).
  std::vector<VPath> candidates(keys.begin(), keys.end());
  std::set<VPath> tombstoned;
  for (const auto& k : keys) {
    const OverlayEntry* e = vfs.overlay_entry(k);
    if (!e || !e->deleted) continue;
    // A tombstoned ancestor (earlier in order) already covered this subtree.
    if (tombstoned.count(k)) continue;
    for (auto& p : snap.subtree(k)) tombstoned.insert(std::move(p));
  }
  {
    // set_union needs both inputs sorted and keeps a shared path once: overlay {a, a/b} with
    // tombstoned {a, a/b, a/c} gives {a, a/b, a/c}.
    std::vector<VPath> merged;
    merged.reserve(candidates.size() + tombstoned.size());
    std::set_union(candidates.begin(), candidates.end(), tombstoned.begin(), tombstoned.end(),
                   std::back_inserter(merged));
    candidates = std::move(merged);
  }
  std::erase_if(candidates, [](const VPath& p) { return p.is_root(); });

  Diff diff;
  diff.tombstoned_paths = tombstoned.size();
  diff.examined_paths = candidates.size();

  // First pass: after-states (loads or stores visible content, setting loaded
  // digests).
  std::vector<std::optional<NodeState>> after(candidates.size());
  // This pass must finish before any before-state is taken, because loading content here can set
  // the digest that the before side is compared by.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto v = vfs.lookup(candidates[i]);
    // A path that is no longer visible keeps an empty after-state, which the second pass reads as
    // a deletion if the snapshot had it.
    if (!v) continue;
    const SnapshotNode& node = *v->node;
    if (node.kind() == NodeKind::Directory) {
      after[i] = node.state;
    } else {
      auto stored = store_node_content(node, candidates[i], snap.blob_store());
      if (!stored) return obrix::unexpected(VfsError::from_snapshot(std::move(stored).error()));
      after[i] = NodeState{node.kind(), stored->size, node.state.mode, stored->digest};
    }
    diff.visible_bytes = saturating_add(diff.visible_bytes, after[i]->size);
  }

  // Second pass: before-states, then classification.
  obrix::ByteWriter enc;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::optional<NodeState> before;
    if (const SharedNode* n = snap.find(candidates[i])) before = (*n)->current_state();
    // The path was created and removed again within the run, so there is nothing to report.
    if (!before && !after[i]) continue;
    // This comparison includes the mode, so a change of mode alone still yields an entry.
    if (before && after[i] && *before == *after[i]) continue;
    // Braced initialisers are evaluated left to right, so the kind is derived before the two
    // states are moved from. Moving the kind behind them would make it read moved-from values.
    DiffEntry entry{candidates[i], derive_diff_kind(before, after[i]), std::move(before), std::move(after[i])};
    encode_diff_entry(enc, entry);
    diff.entries.push_back(std::move(entry));
  }
  diff.entry_count = diff.entries.size();
  diff.digest = diff_digest(enc.view());
  return diff;
}

obrix::Result<Diff, VfsError> validate_stored_diff(std::vector<StoredDiffEntry> stored) {
  std::vector<DiffEntry> entries;
  entries.reserve(stored.size());
  for (auto& s : stored) {
    auto norm = normalize_virtual_path(s.path);
    if (!norm || norm->text() != s.path) {
      // Not canonical text: report it as read, without reinterpreting it.
      std::optional<VPath> at;
      if (norm) at = VPath::unchecked(std::move(s.path));
      return obrix::unexpected(VfsError::invalid_diff(std::move(at), "diff path is not in normal form"));
    }
    entries.push_back(DiffEntry{std::move(norm).value(), s.kind, std::move(s.before), std::move(s.after)});
  }
  return validate_diff(std::move(entries));
}

// Entries are checked one by one and the first broken rule is the error. prev points into the
// vector, which stays unchanged until the loop is over.
obrix::Result<Diff, VfsError> validate_diff(std::vector<DiffEntry> entries) {
  static const VPath kRuntime = VPath::unchecked(".qoz-runtime");
  const VPath* prev = nullptr;
  std::uint64_t visible = 0;
  for (const auto& e : entries) {
    auto fail = [&](const char* reason) { return obrix::unexpected(VfsError::invalid_diff(e.path, reason)); };
    if (e.path.is_root()) return fail("the workspace root cannot appear in a diff");
    // A stored path must already be canonical: normalising it changes nothing.
    auto norm = normalize_virtual_path(e.path.view());
    if (!norm || *norm != e.path) return fail("diff path is not in normal form");
    if (e.path.is_within(kRuntime)) return fail("diff path lies within the runtime directory");
    // Strict order also refuses a path that appears twice.
    if (prev && !(*prev < e.path)) return fail("diff paths are not strictly ordered");
    if ((!e.before && !e.after) || (e.before && e.after && *e.before == *e.after))
      return fail("diff entry does not change state");
    if (e.kind != derive_diff_kind(e.before, e.after)) return fail("diff kind does not match before and after states");
    if (e.after) visible = saturating_add(visible, e.after->size);
    prev = &e.path;
  }
  // Stored entries carry no tombstone count, so tombstoned_paths stays 0 and examined_paths is
  // just the number of entries. The digest has to be taken before the entries are moved into the
  // result.
  Diff diff;
  diff.digest = digest_diff_entries(entries);
  diff.examined_paths = diff.entry_count = entries.size();
  diff.visible_bytes = visible;
  diff.entries = std::move(entries);
  return diff;
}

}  // namespace qoz
