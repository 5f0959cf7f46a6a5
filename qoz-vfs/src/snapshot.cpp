/*
 * Builds sealed snapshots of a file tree and reads the content of their nodes. A SnapshotBuilder
 * gathers nodes by path, then seal_snapshot consumes it, checks that each parent is a directory,
 * and builds the path index, the child lists and the digest. Reading content depends on what the
 * node holds: a blob digest, a growing buffer, or a lazy cell that is captured on first use,
 * checked against its stamp, stored as a blob and then published for later readers.
 */
#include "qoz-vfs/src/snapshot.hpp"

#include <algorithm>
#include <limits>

#include "obrix-types/src/internal_error.hpp"
#include "qoz-vfs/src/growing_content.hpp"

namespace qoz {

std::string VfsSnapshotError::display() const {
  switch (kind) {
    case Kind::BlobStore: return "blob store failure: " + blob.display();
    case Kind::DuplicatePath: return "duplicate snapshot path: " + path.text();
    case Kind::MissingParent: return "snapshot path " + path.text() + " has missing parent " + parent.text();
    case Kind::NonDirectoryParent:
      return "snapshot path " + path.text() + " has non-directory parent " + parent.text();
    case Kind::LazyDirectory: return "directory " + path.text() + " cannot have lazy byte content";
    case Kind::NotDirectoryStamp:
      // Here `expected` carries the stamp that was wrongly given, as insert_directory fills it in,
      // and so it is printed after "got".
      return "expected a directory stamp for " + path.text() + ", got " +
             std::string(node_kind_name(expected ? expected->kind : NodeKind::File));
    case Kind::NoContent:
      return path.text() + " has no readable byte content (" + std::string(node_kind_name(node_kind)) + ")";
    case Kind::CaptureFailed: return "failed to capture snapshot content for " + path.text() + ": " + message;
    case Kind::ContentChanged: return "snapshot content changed while reading " + path.text();
    case Kind::ContentSizeChanged:
      return "snapshot content size changed for " + path.text() + ": expected " + std::to_string(expected_size) +
             ", got " + std::to_string(got_size);
    case Kind::LazyStatePoisoned: return "lazy snapshot state was poisoned for " + path.text();
  }
  return {};
}

// The node's own `state` is never updated here; the answer is put together from it and from what
// the content knows by now.
NodeState SnapshotNode::current_state() const {
  // Appended to in place: the size and digest are the content's own now.
  if (const auto* g = std::get_if<std::shared_ptr<GrowingContent>>(&content)) {
    const ContentSummary s = (*g)->summary();
    return NodeState{state.kind, s.size, state.mode, s.digest};
  }
  if (const auto* cell = std::get_if<std::shared_ptr<LazyContentCell>>(&content)) {
    if (state.kind != NodeKind::Directory) {
      // Once the bytes have been captured, their digest replaces the identity taken from the
      // stamp. Kind, size and mode stay as recorded.
      if (auto d = (*cell)->loaded_digest()) {
        NodeState s = state;
        s.identity = *d;
        return s;
      }
    }
  }
  return state;
}

// The stamp serves twice: it gives the state shown until the bytes are loaded, and it is what the
// cell later checks the captured bytes against.
SharedNode lazy_file_node(const FileStamp& stamp, SharedContentSource source) {
  auto node = std::make_shared<SnapshotNode>();
  node->state = NodeState::from_stamp(stamp);
  node->content = std::make_shared<LazyContentCell>(stamp, std::move(source));
  return node;
}

SharedNode directory_node(NodeState state) {
  auto node = std::make_shared<SnapshotNode>();
  node->state = std::move(state);
  node->content = DirectoryContent{};
  return node;
}

SharedNode blob_node(NodeState state, const Digest& blob) {
  auto node = std::make_shared<SnapshotNode>();
  node->state = std::move(state);
  node->content = blob;
  return node;
}

SnapshotBuilder::SnapshotBuilder(BlobStoreHandle blob_store, const FileStamp& root_stamp)
    : blob_store_(std::move(blob_store)) {
  obrix::invariant(root_stamp.kind == NodeKind::Directory, "workspace root stamp is a directory stamp");
  // The root is present from the start, so inserting it again is reported as a duplicate, and
  // top-level paths find their parent when the snapshot is sealed.
  nodes_.emplace(VPath::root(), directory_node(NodeState::from_stamp(root_stamp)));
}

obrix::Result<void, VfsSnapshotError> SnapshotBuilder::insert_node(VPath path, SharedNode node) {
  // On a duplicate the node inserted first stays. The error takes the path from the map entry
  // because the argument was passed on as an rvalue.
  auto [it, inserted] = nodes_.try_emplace(std::move(path), std::move(node));
  if (!inserted) {
    VfsSnapshotError e;
    e.kind = VfsSnapshotError::Kind::DuplicatePath;
    e.path = it->first;
    return obrix::unexpected(std::move(e));
  }
  return {};
}

obrix::Result<void, VfsSnapshotError> SnapshotBuilder::insert_directory(VPath path, const FileStamp& stamp) {
  if (stamp.kind != NodeKind::Directory) {
    VfsSnapshotError e;
    e.kind = VfsSnapshotError::Kind::NotDirectoryStamp;
    e.path = std::move(path);
    e.expected = stamp;
    return obrix::unexpected(std::move(e));
  }
  return insert_node(std::move(path), directory_node(NodeState::from_stamp(stamp)));
}

// The builder is spent even when a check fails, since its nodes are moved out before anything is
// looked at.
obrix::Result<SharedSnapshot, VfsSnapshotError> seal_snapshot(SnapshotBuilder&& builder) {
  auto nodes = std::move(builder.nodes_);
  auto blobs = std::move(builder.blob_store_);
  // Parent check, first offending path in ascending order. The parent of a
  // path sorts before it, so it is looked up in the map.
  for (const auto& [path, node] : nodes) {
    // The root has no parent to dereference. For the others checking the direct parent is enough:
    // a/b/c needs a/b, which is itself checked for a, and so on up to the root.
    if (path.is_root()) continue;
    VPath parent = *path.parent();
    auto it = nodes.find(parent);
    VfsSnapshotError e;
    e.path = path;
    e.parent = parent;
    if (it == nodes.end()) {
      e.kind = VfsSnapshotError::Kind::MissingParent;
      return obrix::unexpected(std::move(e));
    }
    if (it->second->kind() != NodeKind::Directory) {
      e.kind = VfsSnapshotError::Kind::NonDirectoryParent;
      return obrix::unexpected(std::move(e));
    }
  }

  std::shared_ptr<Snapshot> snap(new Snapshot());
  // The nodes must be in their final place before the loop below, because the index and the child
  // lists point into this map. Changing nodes_ afterwards could leave those pointers dangling.
  snap->nodes_ = std::move(nodes);
  snap->blob_store_ = std::move(blobs);
  snap->index_.reserve(snap->nodes_.size());
  obrix::ByteWriter enc(snap->nodes_.size() * 80);
  for (const auto& [path, node] : snap->nodes_) {
    snap->index_.emplace(path.view(), &node);
    // Ascending iteration appends every child set in ascending order.
    if (!path.is_root()) {
      std::string_view t = path.view();
      auto slash = t.rfind('/');
      // The child src/a.cpp is filed under "src", while src, having no slash, is filed under "."
      // with the other top-level names.
      snap->children_[slash == std::string_view::npos ? std::string_view(".") : t.substr(0, slash)].push_back(&path);
    }
    enc.lp_bytes(path.view());
    // The recorded state is encoded, not current_state, so loading lazy content later does not
    // make the digest out of date. Ascending order makes the result independent of the order of
    // insertion.
    encode_node_state(enc, node->state);
  }
  snap->digest_ = domain_digest("snapshot-v1", enc.view());
  return SharedSnapshot(std::move(snap));
}

const SharedNode* Snapshot::find(const VPath& path) const {
  auto it = index_.find(path.view());
  return it == index_.end() ? nullptr : it->second;
}

const std::vector<const VPath*>* Snapshot::children_of(const VPath& dir) const {
  auto it = children_.find(dir.view());
  return it == children_.end() ? nullptr : &it->second;
}

// Gives the path itself and everything below it, sorted, or nothing when the snapshot lacks the
// path. It walks with an explicit stack, so deep trees do not use up the call stack.
std::vector<VPath> Snapshot::subtree(const VPath& path) const {
  std::vector<VPath> out;
  if (!find(path)) return out;
  std::vector<const VPath*> stack{&path};
  while (!stack.empty()) {
    const VPath* p = stack.back();
    stack.pop_back();
    if (const auto* kids = children_of(*p))
      for (const VPath* k : *kids) stack.push_back(k);
    out.push_back(*p);
  }
  // The stack visits the last child first: with children a and b, b is taken before a. The sort
  // restores path order.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

obrix::Result<LoadedContent, VfsSnapshotError> read_stored(const Digest& d, const VPath& path,
                                                          const BlobStoreHandle& blobs) {
  // The largest limit is passed, so no size cap is imposed on reads of snapshot content.
  auto r = blobs->read_blob(d, std::numeric_limits<std::uint64_t>::max());
  if (!r) {
    VfsSnapshotError e;
    e.kind = VfsSnapshotError::Kind::BlobStore;
    e.path = path;
    e.blob = std::move(r).error();
    return obrix::unexpected(std::move(e));
  }
  return LoadedContent{d, std::move(r).value()};
}

VfsSnapshotError error_at(VfsSnapshotError::Kind kind, const VPath& path) {
  VfsSnapshotError e;
  e.kind = kind;
  e.path = path;
  return e;
}

VfsSnapshotError blob_error_at(const VPath& path, BlobStoreFailure failure) {
  auto e = error_at(VfsSnapshotError::Kind::BlobStore, path);
  e.blob = std::move(failure);
  return e;
}

}  // namespace

// Returns the bytes with their digest. Growing and lazy content is also put into the blob store on
// the way, so a read through here can fail on a store write.
obrix::Result<LoadedContent, VfsSnapshotError> load_node_content(const SnapshotNode& node, const VPath& path,
                                                                 const BlobStoreHandle& blobs) {
  if (std::holds_alternative<DirectoryContent>(node.content)) {
    auto e = error_at(VfsSnapshotError::Kind::NoContent, path);
    e.node_kind = node.kind();
    return obrix::unexpected(std::move(e));
  }
  if (const auto* d = std::get_if<Digest>(&node.content)) return read_stored(*d, path, blobs);
  if (const auto* g = std::get_if<std::shared_ptr<GrowingContent>>(&node.content)) {
    auto loaded = (*g)->load(*blobs);
    if (!loaded) return obrix::unexpected(blob_error_at(path, std::move(loaded).error()));
    return std::move(loaded).value();
  }

  LazyContentCell& cell = *std::get<std::shared_ptr<LazyContentCell>>(node.content);
  // Content already published is read without taking the cell's lock, so these readers do not wait
  // behind a capture.
  if (auto d = cell.loaded_digest()) return read_stored(*d, path, blobs);

  std::unique_lock guard(cell.lock);
  if (cell.poisoned) return obrix::unexpected(error_at(VfsSnapshotError::Kind::LazyStatePoisoned, path));
  // Asked again under the lock, as another thread may have finished the capture while this one
  // waited. Without this the source would be loaded twice.
  if (auto d = cell.loaded_digest()) return read_stored(*d, path, blobs);
  try {
    auto loaded = cell.source->load(cell.expected);
    if (!loaded) {
      auto e = error_at(VfsSnapshotError::Kind::CaptureFailed, path);
      e.message = std::move(loaded).error();
      // Failures returned as errors, here and in the checks below, leave the cell unpublished and
      // do not poison it, so a later call tries the capture again.
      return obrix::unexpected(std::move(e));
    }
    CapturedContent captured = std::move(loaded).value();
    // Both stamps must match: the first shows the file was still the captured one when reading
    // began, the second that it did not change during the read.
    if (!stamp_matches(captured.stamp, cell.expected) || !stamp_matches(captured.stamp_after, cell.expected)) {
      auto e = error_at(VfsSnapshotError::Kind::ContentChanged, path);
      e.expected = cell.expected;
      e.observed_before = captured.stamp;
      e.observed_after = captured.stamp_after;
      return obrix::unexpected(std::move(e));
    }
    // Matching stamps do not prove that the read was complete: if 10 bytes were expected and 8
    // arrived, this reports both numbers.
    if (captured.bytes.size() != cell.expected.size) {
      auto e = error_at(VfsSnapshotError::Kind::ContentSizeChanged, path);
      e.expected_size = cell.expected.size;
      e.got_size = captured.bytes.size();
      return obrix::unexpected(std::move(e));
    }
    auto put = blobs->put_blob(captured.bytes);
    if (!put) {
      auto e = error_at(VfsSnapshotError::Kind::BlobStore, path);
      e.blob = std::move(put).error();
      return obrix::unexpected(std::move(e));
    }
    if (cell.loaded_digest()) return obrix::unexpected(error_at(VfsSnapshotError::Kind::LazyStatePoisoned, path));
    // Publishing comes after the put, because readers that see the digest go straight to the blob
    // store for the bytes.
    cell.publish(*put);
    return LoadedContent{*put, std::move(captured.bytes)};
  } catch (...) {
    // An internal failure while holding the lock: later loads are refused.
    cell.poisoned = true;
    // The caller that met the failure gets the exception itself; later ones get LazyStatePoisoned,
    // unless a digest had already been published, since that is checked first.
    throw;
  }
}

// Makes sure the content is in the blob store and returns only its digest and size. Growing
// content avoids a copy of its bytes; other kinds are loaded in full just to be measured, and a
// directory gives the NoContent error.
obrix::Result<ContentSummary, VfsSnapshotError> store_node_content(const SnapshotNode& node, const VPath& path,
                                                                    const BlobStoreHandle& blobs) {
  if (const auto* g = std::get_if<std::shared_ptr<GrowingContent>>(&node.content)) {
    auto stored = (*g)->store(*blobs);
    if (!stored) return obrix::unexpected(blob_error_at(path, std::move(stored).error()));
    return *stored;
  }
  auto loaded = load_node_content(node, path, blobs);
  if (!loaded) return obrix::unexpected(std::move(loaded).error());
  return ContentSummary{loaded->digest, loaded->bytes.size()};
}

}  // namespace qoz
