#pragma once
// The sealed, immutable picture of the host workspace taken at the start of a
// run. Capture records metadata only; file and symlink bytes are loaded on
// first use through each node's content source, checked against the captured
// stamp, stored in the blob store and remembered by digest.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/blob_store.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/lazy_content.hpp"
#include "qoz-vfs/src/stamp.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

struct VfsSnapshotError {
  enum class Kind : std::uint8_t {
    BlobStore = 0,
    DuplicatePath = 1,
    MissingParent = 2,
    NonDirectoryParent = 3,
    LazyDirectory = 4,
    NotDirectoryStamp = 5,
    NoContent = 6,
    CaptureFailed = 7,
    ContentChanged = 8,
    ContentSizeChanged = 9,
    LazyStatePoisoned = 10,
  };
  Kind kind = Kind::BlobStore;
  VPath path;
  VPath parent;                   // MissingParent, NonDirectoryParent
  BlobStoreFailure blob;          // BlobStore
  std::string message;            // CaptureFailed
  NodeKind node_kind = NodeKind::File;  // NoContent
  std::optional<FileStamp> expected;    // NotDirectoryStamp (the stamp given), ContentChanged
  std::optional<FileStamp> observed_before, observed_after;  // ContentChanged
  std::uint64_t expected_size = 0, got_size = 0;             // ContentSizeChanged

  std::string display() const;
};

struct LazyContentCell {
  LazyContentCell(FileStamp expected_stamp, SharedContentSource src)
      : expected(std::move(expected_stamp)), source(std::move(src)) {}

  const FileStamp expected;
  const SharedContentSource source;

  // The loaded digest, once set never changed; readable without the lock.
  std::optional<Digest> loaded_digest() const noexcept {
    if (!digest_set_.load(std::memory_order_acquire)) return std::nullopt;
    return digest_;
  }

 // Sets the digest once; later readers see it without the lock.
  void publish(const Digest& d) noexcept {
    digest_ = d;
    digest_set_.store(true, std::memory_order_release);
  }

  // Serialises loading; poisoned (guarded by it) after an internal failure
  // while it was held, and never cleared.
  std::mutex lock;
  bool poisoned = false;

 private:
  Digest digest_;
  std::atomic<bool> digest_set_{false};
};

struct DirectoryContent {};
class GrowingContent;  // growing_content.hpp: a file the run appends to
using NodeContent = std::variant<DirectoryContent, Digest /*blob*/, std::shared_ptr<LazyContentCell>,
                                 std::shared_ptr<GrowingContent>>;

struct SnapshotNode {
  NodeState state;  // the stored state
  NodeContent content;

  // The stored state, except that a loaded lazy file or symlink reports its
  // content digest as identity instead of its stamp, and a file appended to
  // in place reports its content's size and digest as they are now.
  NodeState current_state() const;
  NodeKind kind() const noexcept { return state.kind; }
};

using SharedNode = std::shared_ptr<const SnapshotNode>;

struct LoadedContent {
  Digest digest;
  std::string bytes;
};

// What a file's bytes are, without the bytes.
struct ContentSummary {
  Digest digest;
  std::uint64_t size;
};

// A captured file or symlink whose bytes are read on first use.
SharedNode lazy_file_node(const FileStamp& stamp, SharedContentSource source);
SharedNode directory_node(NodeState state);
SharedNode blob_node(NodeState state, const Digest& blob);

class Snapshot;
using SharedSnapshot = std::shared_ptr<const Snapshot>;

class SnapshotBuilder {
 public:
  // The root must be a directory stamp (an internal invariant).
  SnapshotBuilder(BlobStoreHandle blob_store, const FileStamp& root_stamp);

  obrix::Result<void, VfsSnapshotError> insert_node(VPath path, SharedNode node);
  obrix::Result<void, VfsSnapshotError> insert_directory(VPath path, const FileStamp& stamp);
  std::size_t size() const noexcept { return nodes_.size(); }

 private:
  friend obrix::Result<SharedSnapshot, VfsSnapshotError> seal_snapshot(SnapshotBuilder&&);
  BlobStoreHandle blob_store_;
  std::map<VPath, SharedNode> nodes_;
};

class Snapshot {
 public:
  // The index and child sets point into the node map: never copied or moved.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const BlobStoreHandle& blob_store() const noexcept { return blob_store_; }
  const Digest& digest() const noexcept { return digest_; }
  // Every node in ascending path order, the root included.
  const std::map<VPath, SharedNode>& nodes() const noexcept { return nodes_; }
  std::size_t node_count() const noexcept { return nodes_.size(); }
  // The node at a path, or null.
  const SharedNode* find(const VPath& path) const;
  // The full paths of a directory's children in ascending order, or null
  // when the path has no children (or no node).
  const std::vector<const VPath*>* children_of(const VPath& dir) const;
  // Every snapshot path at or below `path`, ascending; empty when absent.
  std::vector<VPath> subtree(const VPath& path) const;

 private:
  friend obrix::Result<SharedSnapshot, VfsSnapshotError> seal_snapshot(SnapshotBuilder&&);
  Snapshot() = default;
  BlobStoreHandle blob_store_;
  Digest digest_;
  std::map<VPath, SharedNode> nodes_;
  // Both keyed by views of the keys of nodes_ (whose addresses never move).
  absl::flat_hash_map<std::string_view, const SharedNode*> index_;
  absl::flat_hash_map<std::string_view, std::vector<const VPath*>> children_;
};

// The builder and subtree operations under their free-function names.
inline obrix::Result<void, VfsSnapshotError> insert_snapshot_node(SnapshotBuilder& b, VPath path, SharedNode node) {
  return b.insert_node(std::move(path), std::move(node));
}
inline obrix::Result<void, VfsSnapshotError> insert_snapshot_directory(SnapshotBuilder& b, VPath path,
                                                                       const FileStamp& stamp) {
  return b.insert_directory(std::move(path), stamp);
}

// Checks every parent, builds the child map and the "snapshot-v1" digest.
obrix::Result<SharedSnapshot, VfsSnapshotError> seal_snapshot(SnapshotBuilder&& builder);

// The bytes of a node found at `path` (used only in errors). Any thread.
obrix::Result<LoadedContent, VfsSnapshotError> load_node_content(const SnapshotNode& node, const VPath& path,
                                                                 const BlobStoreHandle& blobs);
// As load_node_content, leaving the blob store in the same state and failing
// the same way, but giving only the digest and size: content being appended
// to is stored without copying its bytes.
obrix::Result<ContentSummary, VfsSnapshotError> store_node_content(const SnapshotNode& node, const VPath& path,
                                                                    const BlobStoreHandle& blobs);

inline std::vector<VPath> snapshot_subtree(const Snapshot& snapshot, const VPath& path) {
  return snapshot.subtree(path);
}

}  // namespace qoz
