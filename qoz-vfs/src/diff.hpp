#pragma once
// The canonical list of a run's changes against its snapshot: same overlay,
// same snapshot, same entries in the same order and the same digest.
#include <cstdint>
#include <string>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/vfs.hpp"

namespace qoz {

struct Diff {
  std::vector<DiffEntry> entries;  // strictly increasing paths, never the root
  Digest digest;                   // "diff-v1" over the encoded entries
  std::uint64_t examined_paths = 0;
  std::uint64_t tombstoned_paths = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t visible_bytes = 0;  // saturating

  bool empty() const noexcept { return entries.empty(); }
};

// The diff-v1 digest of a list of entries in their order.
Digest digest_diff_entries(const std::vector<DiffEntry>& entries);

// Loads the content of every visible changed file (the first failing load
// is the error).
obrix::Result<Diff, VfsError> compute_diff(const Vfs& vfs);

// Validates entries read back from storage. Refuses the root, unordered
// paths, entries that change nothing, kinds that disagree with their states,
// paths not in normal form and paths within the runtime directory.
obrix::Result<Diff, VfsError> validate_diff(std::vector<DiffEntry> entries);

// An entry as read from storage, its path still raw text.
struct StoredDiffEntry {
  std::string path;
  DiffKind kind = DiffKind::Create;
  std::optional<NodeState> before, after;
};
// validate_diff for raw paths: a path the normaliser refuses or changes is
// "diff path is not in normal form" (no path is shown for text the
// normaliser refuses, so tampered bytes never reach a message as a path).
obrix::Result<Diff, VfsError> validate_stored_diff(std::vector<StoredDiffEntry> stored);

// The kind that before and after imply (both must not be absent).
DiffKind derive_diff_kind(const std::optional<NodeState>& before, const std::optional<NodeState>& after);

}  // namespace qoz
