#pragma once
// The overlay virtual file system of one run: the changes a sandboxed program
// made over the sealed snapshot, plus what it depended on (read set), the
// snapshot's state of what it changed (write set) and the effect log.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/effect_log.hpp"
#include "qoz-vfs/src/snapshot.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

struct VfsError {
  enum class Kind : std::uint8_t {
    Snapshot = 0,
    BlobStore = 1,
    Path = 2,
    NotFound = 3,
    Exists = 4,
    NotDirectory = 5,
    NotFile = 6,
    NotSymlink = 7,
    IsDirectory = 8,
    DirectoryNotEmpty = 9,
    RootImmutable = 10,
    RenameOverlap = 11,
    RenameTypeMismatch = 12,
    InvalidDiff = 13,
  };
  Kind kind = Kind::NotFound;
  VPath path;  // the path (NotFound..DirectoryNotEmpty), the source of a rename, the InvalidDiff entry
  VPath to;    // RenameOverlap, RenameTypeMismatch
  bool has_path = true;  // InvalidDiff only: whether `path` applies
  NodeKind node_kind = NodeKind::File;  // NotDirectory, NotFile, NotSymlink
  std::optional<VfsSnapshotError> snapshot;  // Snapshot
  BlobStoreFailure blob;                     // BlobStore
  VPathError path_error = VPathError::Empty;  // Path
  std::string reason;                         // InvalidDiff

  static VfsError at(Kind kind, VPath path) {
    VfsError e;
    e.kind = kind;
    e.path = std::move(path);
    return e;
  }
  static VfsError with_kind(Kind kind, VPath path, NodeKind nk) {
    VfsError e = at(kind, std::move(path));
    e.node_kind = nk;
    return e;
  }
  static VfsError pair(Kind kind, VPath from, VPath to) {
    VfsError e = at(kind, std::move(from));
    e.to = std::move(to);
    return e;
  }
  static VfsError from_snapshot(VfsSnapshotError s) {
    VfsError e;
    e.kind = Kind::Snapshot;
    e.snapshot = std::move(s);
    return e;
  }
  static VfsError invalid_diff(std::optional<VPath> at_path, std::string reason_text) {
    VfsError e;
    e.kind = Kind::InvalidDiff;
    e.has_path = at_path.has_value();
    if (at_path) e.path = std::move(*at_path);
    e.reason = std::move(reason_text);
    return e;
  }

  std::string display() const;
};

// ---------------------------------------------------------------------------

struct OverlayEntry {
  bool deleted = false;         // a tombstone hides the path and everything below it
  std::optional<VPath> origin;  // where a captured node was captured
  SharedNode node;              // null for a tombstone

  static OverlayEntry tombstone() { return OverlayEntry{true, std::nullopt, nullptr}; }
};

struct VisibleNode {
  std::optional<VPath> origin;
  SharedNode node;
};

class Vfs {
 public:
  explicit Vfs(SharedSnapshot snapshot);
  // The content of a file being appended to belongs to one overlay.
  Vfs(const Vfs&) = delete;
  Vfs& operator=(const Vfs&) = delete;
  Vfs(Vfs&&) = default;
  Vfs& operator=(Vfs&&) = default;

  const SharedSnapshot& snapshot() const noexcept { return snapshot_; }
  const EffectLog& effects() const noexcept { return effects_; }
  const ReadSet& reads() const noexcept { return reads_; }
  const WriteSet& writes() const noexcept { return writes_; }
  // Every overlay path (present or tombstoned), ascending.
  const std::set<VPath>& overlay_paths() const noexcept { return overlay_keys_; }
  const OverlayEntry* overlay_entry(const VPath& path) const;

  // Set while one OS call of the program is served; every effect records it.
  bool in_os_call() const noexcept { return in_os_call_; }
  // Returns the previous value, for the caller to restore.
  bool set_in_os_call(bool value) noexcept {
    bool prev = in_os_call_;
    in_os_call_ = value;
    return prev;
  }

  std::optional<VisibleNode> lookup(const VPath& path) const;
  std::vector<VPath> visible_children(const VPath& dir) const;
  std::vector<std::pair<VPath, VisibleNode>> visible_subtree(const VPath& path) const;
  // How many levels of directories lie below `path`, counting `path` itself
  // when it is a visible directory (0 otherwise). Walks the subtree.
  std::uint64_t directory_height(const VPath& path) const;

  // Operations a program's OS calls perform.
  obrix::Result<std::string, VfsError> read_file(const VPath& path);
  obrix::Result<NodeState, VfsError> require_directory(const VPath& path) const;
  obrix::Result<NodeState, VfsError> metadata(const VPath& path);
  obrix::Result<std::vector<VPath>, VfsError> read_dir(const VPath& dir);
  obrix::Result<void, VfsError> create_dir(const VPath& path);
  obrix::Result<void, VfsError> write_file(const VPath& path, std::string_view bytes);
  obrix::Result<void, VfsError> append_file(const VPath& path, std::string_view bytes);
  // metadata() then append_file() of a file this run is appending to, when
  // they continue the effect log's run of appends to it: recorded as those
  // would record them, the content extended in place and its digest left
  // until something reads it. False, with nothing done, otherwise.
  bool extend_appending(const VPath& path, std::string_view bytes);
  obrix::Result<void, VfsError> remove_file(const VPath& path);
  obrix::Result<void, VfsError> remove_dir(const VPath& path);
  obrix::Result<void, VfsError> rename(const VPath& from, const VPath& to);

  // Recording steps (also used by the operations).
  void record_metadata_observation(const VPath& path);
  void record_write_precondition(const VPath& path);
  void push_effect(decltype(Effect::data) data);

 private:
  const SharedNode* snapshot_node(const VPath& path) const { return snapshot_->find(path); }
  void set_overlay(const VPath& path, OverlayEntry entry);
  void record_content_read(const VPath& origin, const Digest& digest);
  void record_listing(const VPath& dir);
  // The present overlay node at `path` (what this run wrote there), or null.
  SharedNode written_node(const VPath& path) const;
  void release_version(const SharedNode& replaced);
  // The content read and the write of one append, as push_effect would.
  void push_append_effects(const VPath& path, const Digest& read, const NodeState& before, const NodeState& after,
                           std::shared_ptr<const GrowingContent> source);

  SharedSnapshot snapshot_;
  EffectLog effects_;
  absl::flat_hash_map<VPath, OverlayEntry, VPathHash, VPathEq> overlay_;
  std::set<VPath> overlay_keys_;
  // Overlay keys by parent, for listing without scanning the overlay.
  absl::flat_hash_map<VPath, std::set<VPath>, VPathHash, VPathEq> overlay_children_;
  ReadSet reads_;
  WriteSet writes_;
  std::uint64_t next_sequence_ = 0;
  bool in_os_call_ = false;
  // Counts changes of the overlay: while it stands still, what a path shows
  // (the snapshot never changes) stays what it was.
  std::uint64_t overlay_epoch_ = 0;
  // The most components any overlay path has had: a lookup skips ancestors
  // deeper than that, so it costs one probe per level that can hold an
  // entry, not one per level of whatever path the program names.
  std::size_t overlay_depth_ = 0;
  // The growing file extend_appending last found at `path`, under `epoch`.
  struct AppendTarget {
    VPath path;
    std::uint64_t epoch = 0;
    GrowingContent* content = nullptr;
    std::uint32_t mode = 0;
  };
  std::optional<AppendTarget> append_target_;
};

// Marks one OS call of the program for its duration, restoring the previous
// flag afterwards.
class OsCallScope {
 public:
  explicit OsCallScope(Vfs& vfs) : vfs_(vfs), prev_(vfs.set_in_os_call(true)) {}
  ~OsCallScope() { vfs_.set_in_os_call(prev_); }
  OsCallScope(const OsCallScope&) = delete;
  OsCallScope& operator=(const OsCallScope&) = delete;

 private:
  Vfs& vfs_;
  bool prev_;
};

// Listing digest: "directory-v1" over (u64 path length, path, encoded state)
// of each child in ascending order.
Digest listing_digest(const std::vector<std::pair<VPath, NodeState>>& children);

}  // namespace qoz
