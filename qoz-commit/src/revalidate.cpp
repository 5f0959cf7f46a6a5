/*
 * Checks the run's recorded dependencies against the host and opens the directories a plan will
 * change. The three result kinds stay apart: a host that differs yields DependencyConflict
 * entries, a check that could not be carried out yields an error, and a broken plan rule trips an
 * invariant. revalidate_dependencies walks the read set, then the write set, using listing_digest
 * for directory listings, and hands conflicts back as its value. pin_commit_parents instead turns
 * conflicts into a stale error, because its value is the map of open descriptors.
 */
#include "qoz-commit/src/revalidate.hpp"

#include <algorithm>
#include <set>

#include "obrix-types/src/utf8.hpp"
#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/src/stage.hpp"

namespace qoz {

namespace {
using obrix::unexpected;

// An empty optional on either side stands for "no node": expected empty with observed set reports
// a path that appeared, the reverse one that vanished.
DependencyConflict state_conflict(const VPath& p, std::optional<NodeState> expected, std::optional<NodeState> observed) {
  DependencyConflict c;
  c.kind = DependencyConflict::Kind::State;
  c.path = p;
  c.expected_state = std::move(expected);
  c.observed_state = std::move(observed);
  return c;
}
DependencyConflict digest_conflict(DependencyConflict::Kind k, const VPath& p, const Digest& want, const Digest& got) {
  DependencyConflict c;
  c.kind = k;
  c.path = p;
  c.expected_digest = want;
  c.actual_digest = got;
  return c;
}
// Absent and NotObserved both become nullopt, so a content or listing conflict on a path whose
// metadata was never observed reports an empty expected state too.
std::optional<NodeState> expectation(const MetadataObservation& m) {
  if (m.kind == MetadataObservation::Kind::Present) return m.state;
  return std::nullopt;
}

// A node that disappeared or changed while it was being read: another party
// changed what the transaction depends on, which is a conflict, not a
// failure of the commit.
bool changed_while_read(const SnapshotError& e) {
  if (e.kind == SnapshotError::Kind::Changed) return true;
  // The two operation names are compared as exact text with what the capture code puts in its
  // errors. Rewording them on one side only would turn these conflicts into commit failures.
  return e.kind == SnapshotError::Kind::Io &&
         (e.error.is_not_found() || e.error.is_beneath_non_directory() ||
          e.operation == "capture stable content" || e.operation == "capture directory content");
}
// Fills in the observed side of a conflict already decided on, so a failed read is reported like a
// missing node instead of replacing the conflict with an error.
std::optional<NodeState> observed_now(int root, const VPath& p) {
  auto st = read_stamp_at(root, p.text());
  if (!st || !st->has_value()) return std::nullopt;
  return NodeState::from_stamp(**st);
}
}  // namespace

// Stamps the directory, lists it, stamps each child, then stamps the directory again. The digest
// is returned only if both directory stamps match, so entries added or removed during the walk
// surface as a changed error and not as a digest of a mixed state.
SnapResult<Digest> listing_digest(int root, const VPath& path, std::uint64_t max_entries) {
  const std::string& dir = path.text();
  auto first = read_stamp_at(root, dir);
  if (!first) return unexpected(std::move(first).error());
  if (!first->has_value())
    return unexpected(SnapshotError::io(dir, "read directory", SysError::custom(SysError::Kind::NotFound, "directory disappeared")));
  if ((*first)->kind != NodeKind::Directory)
    return unexpected(SnapshotError::io(dir, "read directory",
                                        SysError::custom(SysError::Kind::NotADirectory, "node is not a directory")));
  auto entries = list_dir_at(root, dir);
  if (!entries) return unexpected(SnapshotError::io(dir, "enumerate directory", std::move(entries).error()));
  std::vector<std::pair<VPath, NodeState>> children;
  std::uint64_t count = 0;
  for (const auto& e : *entries) {
    if (!obrix::utf8::is_valid(e.name)) return unexpected(SnapshotError::non_utf8(e.name, dir));
    // Skipped before counting, so the runtime directory affects neither the digest nor the entry
    // limit. The same name deeper in the tree is an ordinary entry.
    if (path.is_root() && e.name == kRuntimeDirName) continue;
    // Stops at the first entry over the limit: with max_entries 2, the third entry finds count at
    // 2 and reports 3 against 2.
    if (count >= max_entries) return unexpected(SnapshotError::limit_exceeded("directory-entries", count + 1, max_entries));
    ++count;
    auto child = path.join_segment(e.name);
    if (!child)
      return unexpected(SnapshotError::io(dir, "normalize directory entry",
                                          SysError::custom(SysError::Kind::InvalidInput,
                                                           std::string(vpath_error_text(child.error())))));
    auto st = read_stamp_at(root, child->text());
    if (!st) return unexpected(std::move(st).error());
    if (!st->has_value())
      return unexpected(SnapshotError::io(child->text(), "read directory entry metadata",
                                          SysError::custom(SysError::Kind::NotFound, "entry disappeared")));
    children.emplace_back(std::move(child).value(), NodeState::from_stamp(**st));
  }
  // Enumeration order is up to the filesystem; the encoding below follows this order, so without
  // the sort equal directories could give different digests.
  std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first.text() < b.first.text(); });
  auto second = read_stamp_at(root, dir);
  if (!second) return unexpected(std::move(second).error());
  if (!second->has_value())
    return unexpected(SnapshotError::io(dir, "read directory", SysError::custom(SysError::Kind::NotFound, "directory disappeared")));
  if ((*second)->kind != NodeKind::Directory || !stamp_matches(**first, **second))
    return unexpected(SnapshotError::changed(dir, **first, **second));
  obrix::ByteWriter w;
  for (const auto& [p, s] : children) encode_listing_child(w, p, s);
  return directory_digest(w.view());
}

// An empty vector means every check matched. A read adds at most one conflict, but a path in both
// sets can add one from each loop.
CommitResult<std::vector<DependencyConflict>> revalidate_dependencies(const WorkspaceHandles& ws,
                                                                      const CommitLimits& limits,
                                                                      const ReadSet& reads, const WriteSet& writes,
                                                                      const std::set<VPath>& created) {
  if (auto p = pin_workspace_directories(ws); !p) return unexpected(std::move(p).error());
  // Saturating, so a huge sum cannot wrap round to a small one and pass the limit. A path in both
  // sets counts twice.
  std::uint64_t total = saturating_add(reads.size(), writes.size());
  if (total > limits.max_dependencies)
    return unexpected(CommitError::too_many_dependencies(total, limits.max_dependencies));
  int root = ws.root->get();
  std::vector<DependencyConflict> conflicts;
  auto snap = [](SnapshotError e) { return CommitError::from(std::move(e)); };
  bool full = false;
  for (const auto& [path, dep] : reads) {
    // Exempts the path from the metadata check only; a recorded content or listing digest is still
    // compared.
    bool made_here = dep.metadata.kind == MetadataObservation::Kind::Absent && created.count(path);
    if (dep.metadata.kind != MetadataObservation::Kind::NotObserved && !made_here) {
      auto want = expectation(dep.metadata);
      auto obs = observe_node(root, path.text(), want);
      if (!obs) return unexpected(snap(std::move(obs).error()));
      if (!obs->matches) {
        conflicts.push_back(state_conflict(path, want, obs->observed));
        // Later checks of this path are skipped, but the jump still lands on the conflict limit
        // test.
        goto next_read;
      }
    }
    if (dep.content) {
      auto cap = capture_content(root, path.text());
      if (!cap && changed_while_read(cap.error())) {
        conflicts.push_back(state_conflict(path, expectation(dep.metadata), observed_now(root, path)));
        goto next_read;
      }
      if (!cap) return unexpected(snap(std::move(cap).error()));
      Digest got = blake3_hash(cap->bytes);
      if (got != *dep.content) {
        conflicts.push_back(digest_conflict(DependencyConflict::Kind::Content, path, *dep.content, got));
        goto next_read;
      }
    }
    if (dep.listing) {
      // The dependency limit doubles as the entry limit for each single listing.
      auto got = listing_digest(root, path, limits.max_dependencies);
      if (!got && changed_while_read(got.error())) {
        conflicts.push_back(state_conflict(path, expectation(dep.metadata), observed_now(root, path)));
        goto next_read;
      }
      if (!got) return unexpected(snap(std::move(got).error()));
      if (*got != *dep.listing) conflicts.push_back(digest_conflict(DependencyConflict::Kind::Listing, path, *dep.listing, *got));
    }
  next_read:
    if (conflicts.size() >= limits.max_conflicts) {
      full = true;
      break;
    }
  }
  // The write loop tests the limit only after adding, so entering it with a full list of 3 could
  // report a fourth conflict.
  if (!full) {
    for (const auto& [path, want] : writes) {
      auto obs = observe_node(root, path.text(), want);
      if (!obs) return unexpected(snap(std::move(obs).error()));
      if (!obs->matches) conflicts.push_back(state_conflict(path, want, obs->observed));
      if (conflicts.size() >= limits.max_conflicts) break;
    }
  }
  // Repeated after the checks: if the workspace directories no longer pass, the conflicts gathered
  // are dropped in favour of the error.
  if (auto p = pin_workspace_directories(ws); !p) return unexpected(std::move(p).error());
  return conflicts;
}

std::set<VPath> created_directories(const std::vector<PlanOperation>& ops) {
  std::set<VPath> created;
  for (const auto& op : ops)
    if (op.kind == PlanOperationKind::CreateDirectory) created.insert(op.path);
  return created;
}

// Collects the conflicts of all parents before failing, so one stale error names them together; a
// partly filled map is never returned.
CommitResult<PinnedParents> pin_commit_parents(int root, const ReadSet& reads, const std::vector<PlanOperation>& ops) {
  std::set<VPath> created = created_directories(ops);
  std::set<VPath> parents;
  for (const auto& op : ops) {
    auto parent = op.path.parent();
    obrix::invariant(parent.has_value(), "commit operations cannot target the workspace root");
    // For a plan that creates a and installs a/b, only the root is collected: a is in created. The
    // set also makes siblings share one descriptor.
    if (!created.count(*parent)) parents.insert(*parent);
  }
  PinnedParents pinned;
  std::vector<DependencyConflict> conflicts;
  for (const auto& parent : parents) {
    auto it = reads.find(parent);
    obrix::invariant(it != reads.end() && it->second.metadata.kind != MetadataObservation::Kind::NotObserved,
                     "a validated plan has a metadata dependency for every parent");
    const MetadataObservation& m = it->second.metadata;
    auto conflict_from_host = [&]() -> CommitResult<void> {
      auto st = read_stamp_at(root, parent.text());
      if (!st) return unexpected(CommitError::from(std::move(st).error()));
      std::optional<NodeState> observed;
      if (st->has_value()) observed = NodeState::from_stamp(**st);
      conflicts.push_back(state_conflict(parent, expectation(m), std::move(observed)));
      return {};
    };
    // Nothing in the plan creates this parent, so a recorded absence is a conflict even when the
    // host agrees; both states are then empty.
    if (m.kind == MetadataObservation::Kind::Absent) {
      if (auto c = conflict_from_host(); !c) return unexpected(std::move(c).error());
      continue;
    }
    // The root is duplicated so that the map entry has a descriptor of its own, separate from the
    // caller's.
    SysResult<Fd> fd = parent.is_root() ? dup_fd(root) : open_dir_at(root, parent.text());
    if (!fd) {
      if (parent.is_root())
        return unexpected(CommitError::from(SnapshotError::io(".", "pin workspace root for commit", std::move(fd).error())));
      // A parent that cannot be opened counts as a conflict, unless reading its stamp fails as
      // well.
      if (auto c = conflict_from_host(); !c) return unexpected(std::move(c).error());
      continue;
    }
    // Read through the open descriptor, so the state compared belongs to the very directory that
    // gets pinned, even if its path is renamed meanwhile.
    auto st = read_directory_stamp(fd->get(), parent.text());
    if (!st) return unexpected(CommitError::from(std::move(st).error()));
    NodeState observed = NodeState::from_stamp(*st);
    if (node_state_matches(observed, *m.state)) {
      pinned.emplace(parent, std::move(fd).value());
    } else {
      conflicts.push_back(state_conflict(parent, m.state, std::move(observed)));
    }
  }
  if (!conflicts.empty()) return unexpected(CommitError::stale(std::move(conflicts)));
  return pinned;
}

// Has to run while the link is still in the stage. Recovery compares this witness with the node at
// the destination to tell whether an install without a done record took place. Other operation
// kinds give an empty optional, not an error.
CommitResult<std::optional<NodeWitness>> staged_symlink_witness(const PlanOperation& op, int stage_dir) {
  if (op.kind != PlanOperationKind::InstallSymlink) return std::optional<NodeWitness>();
  auto st = read_stamp_at(stage_dir, staged_link_name(op.field));
  if (!st) return unexpected(CommitError::from(std::move(st).error()));
  if (!st->has_value())
    return unexpected(CommitError::from(SnapshotError::io(
        op.path.text(), "inspect staged symbolic link",
        SysError::custom(SysError::Kind::NotFound, "staged symbolic link is missing"))));
  return std::optional<NodeWitness>(NodeWitness::of(**st));
}

}  // namespace qoz
