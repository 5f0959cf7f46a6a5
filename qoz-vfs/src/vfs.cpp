/*
 * Lays a run's changes over an immutable snapshot and records what the run saw and did. lookup
 * decides what a path shows, and the child, subtree and height queries are built on it. A mutating
 * operation checks its paths first, notes what the snapshot held in reads_ and writes_, installs
 * nodes or tombstones with set_overlay, then pushes a numbered effect. extend_appending is a
 * shortcut that grows content already being appended to without touching the overlay map. An
 * operation that returns an error leaves the overlay as it was.
 */
#include "qoz-vfs/src/vfs.hpp"

#include <algorithm>
#include <limits>

#include "obrix-types/src/internal_error.hpp"
#include "qoz-vfs/src/growing_content.hpp"

namespace qoz {

namespace {

using Kind = VfsError::Kind;
constexpr std::uint32_t kNewDirectoryMode = 0755;
constexpr std::uint32_t kNewFileMode = 0644;

std::string kind_text(NodeKind k) { return std::string(node_kind_name(k)); }

}  // namespace

std::string VfsError::display() const {
  switch (kind) {
    case Kind::Snapshot: return "snapshot failure: " + (snapshot ? snapshot->display() : std::string());
    case Kind::BlobStore: return "blob store failure: " + blob.display();
    case Kind::Path: return "virtual path failure: " + std::string(vpath_error_text(path_error));
    case Kind::NotFound: return "virtual path not found: " + path.text();
    case Kind::Exists: return "virtual path exists: " + path.text();
    case Kind::NotDirectory: return "virtual path " + path.text() + " is not a directory (" + kind_text(node_kind) + ")";
    case Kind::NotFile: return "virtual path " + path.text() + " is not a file (" + kind_text(node_kind) + ")";
    case Kind::NotSymlink: return "virtual path " + path.text() + " is not a symlink (" + kind_text(node_kind) + ")";
    case Kind::IsDirectory: return "virtual path is a directory: " + path.text();
    case Kind::DirectoryNotEmpty: return "virtual directory is not empty: " + path.text();
    case Kind::RootImmutable: return "the virtual root cannot be mutated";
    case Kind::RenameOverlap: return "rename subtrees overlap: " + path.text() + " -> " + to.text();
    case Kind::RenameTypeMismatch: return "rename type mismatch: " + path.text() + " -> " + to.text();
    case Kind::InvalidDiff:
      if (has_path) return "invalid canonical diff at " + path.text() + ": " + reason;
      return "invalid canonical diff: " + reason;
  }
  return {};
}

// The children are encoded in the order given, so equal listings compare equal only when callers
// keep one order; both callers here pass ascending paths.
Digest listing_digest(const std::vector<std::pair<VPath, NodeState>>& children) {
  obrix::ByteWriter w(children.size() * 64);
  for (const auto& [path, state] : children) encode_listing_child(w, path, state);
  return directory_digest(w.view());
}

Vfs::Vfs(SharedSnapshot snapshot) : snapshot_(std::move(snapshot)) {
  obrix::invariant(snapshot_ != nullptr, "a vfs needs a sealed snapshot");
}

const OverlayEntry* Vfs::overlay_entry(const VPath& path) const {
  auto it = overlay_.find(path);
  return it == overlay_.end() ? nullptr : &it->second;
}

namespace {

// Components of a path: 0 for the root.
std::size_t path_depth(std::string_view text) noexcept {
  // The root is spelled "." and has no components; otherwise the depth is one more than the
  // separators, so "a/b" gives 2.
  if (text == ".") return 0;
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) + 1;
}

const GrowingContent* growing_of(const OverlayEntry& e) {
  // An entry without a node has no content to grow.
  if (!e.node) return nullptr;
  const auto* g = std::get_if<std::shared_ptr<GrowingContent>>(&e.node->content);
  return g ? g->get() : nullptr;
}

}  // namespace

void Vfs::set_overlay(const VPath& path, OverlayEntry entry) {
  // Moves on with each overlay change, which makes the append_target_ cached by extend_appending
  // stale.
  ++overlay_epoch_;
  // An upper bound on the depth of the overlay's keys, never lowered here. lookup skips ancestors
  // deeper than this, so a key missing from the bound would stop hiding the paths below it.
  overlay_depth_ = std::max(overlay_depth_, path_depth(path.view()));
  if (auto it = overlay_.find(path); it != overlay_.end()) {
    // Content leaving the file it grew in: the log works out the digests it
    // still owes rather than keep the bytes.
    const GrowingContent* was = growing_of(it->second);
    // Settling comes before the assignment below, which may drop the last reference to the old
    // content. An append that reinstalls the same content is not settled, since nothing leaves the
    // file.
    if (was != nullptr && was != growing_of(entry)) effects_.settle(was);
    it->second = std::move(entry);
    return;
  }
  // Tombstones are indexed like live entries, so the key sets only propose candidates and lookup
  // has the last word on whether a path is visible.
  auto [it, inserted] = overlay_.insert_or_assign(path, std::move(entry));
  if (inserted) {
    overlay_keys_.insert(path);
    if (auto parent = path.parent()) overlay_children_[*parent].insert(path);
  }
}

std::optional<VisibleNode> Vfs::lookup(const VPath& path) const {
  if (!overlay_.empty()) {
    // Nearest ancestor first; a tombstone or a non-directory hides the path.
    std::string_view text = path.view();
    bool more = !path.is_root();
    // Start at the deepest ancestor the overlay can hold: the prefix before
    // the separator that ends its (overlay_depth_ + 1)-th component.
    for (std::size_t i = 0, seen = 0; more && i < text.size(); ++i) {
      // With overlay_depth_ 1 and path "a/b/c/d", the second separator cuts the text to "a/b", so
      // the first ancestor tested is "a"; "a/b/c" and "a/b" are too deep to have an entry.
      if (text[i] == '/' && ++seen == overlay_depth_ + 1) {
        text = text.substr(0, i);
        break;
      }
    }
    while (more) {
      auto slash = text.rfind('/');
      // When no separator is left the ancestor is the root, and this is the last turn of the loop.
      std::string_view anc = slash == std::string_view::npos ? std::string_view(".") : text.substr(0, slash);
      more = slash != std::string_view::npos;
      auto it = overlay_.find(anc);
      // The deleted flag is tested first, so the node of a tombstone is never dereferenced.
      if (it != overlay_.end() && (it->second.deleted || it->second.node->kind() != NodeKind::Directory))
        return std::nullopt;
      text = anc;
    }
    // Searches by the full path, since text has been cut down to an ancestor by now.
    auto it = overlay_.find(path);
    if (it != overlay_.end()) {
      if (it->second.deleted) return std::nullopt;
      // The origin is the snapshot path the content came from. It survives a rename and is empty
      // for content this run made, which is how readers tell whether a read depends on the host.
      return VisibleNode{it->second.origin, it->second.node};
    }
  }
  if (const SharedNode* n = snapshot_node(path)) return VisibleNode{path, *n};
  return std::nullopt;
}

// Merges two ascending sequences, the snapshot's children and the overlay's, and keeps those that
// lookup resolves, so the result is ascending and has no duplicates. Snapshot children a, b and
// overlay children b, c give the candidates a, b, c; with b tombstoned the result is a, c.
std::vector<VPath> Vfs::visible_children(const VPath& dir) const {
  std::vector<VPath> out;
  const std::vector<const VPath*>* snap = snapshot_->children_of(dir);
  auto oc = overlay_children_.find(dir);
  const std::set<VPath>* over = oc == overlay_children_.end() ? nullptr : &oc->second;
  // Holds pointers into the snapshot and the overlay sets, which do not change during this call;
  // only visible paths are copied.
  std::vector<const VPath*> candidates;
  if (snap && over) {
    candidates.reserve(snap->size() + over->size());
    auto a = snap->begin();
    auto b = over->begin();
    while (a != snap->end() || b != over->end()) {
      if (b == over->end() || (a != snap->end() && **a < *b)) {
        candidates.push_back(*a++);
      } else if (a == snap->end() || *b < **a) {
        candidates.push_back(&*b++);
      } else {
        // Present on both sides: taken once while both iterators advance. Which side's node counts
        // is settled by lookup, which prefers the overlay.
        candidates.push_back(*a++);
        ++b;
      }
    }
  } else if (snap) {
    candidates = *snap;
  } else if (over) {
    for (const auto& p : *over) candidates.push_back(&p);
  }
  for (const VPath* p : candidates)
    if (lookup(*p)) out.push_back(*p);
  return out;
}

// Collects snapshot paths and overlay keys at or below the path, merges them in order, and
// resolves each one. The result is ascending and leaves out whatever is deleted or hidden.
std::vector<std::pair<VPath, VisibleNode>> Vfs::visible_subtree(const VPath& path) const {
  std::vector<VPath> candidates = snapshot_->subtree(path);
  std::size_t snap_count = candidates.size();
  if (path.is_root()) {
    candidates.insert(candidates.end(), overlay_keys_.begin(), overlay_keys_.end());
  } else {
    // The path itself is added apart because the range below starts past it, at its text plus a
    // separator.
    if (overlay_keys_.count(path)) candidates.push_back(path);
    // Only a search key, never stored: the scan starts here and stops at the first key outside the
    // subtree.
    VPath lo = VPath::unchecked(path.text() + "/");
    for (auto it = overlay_keys_.lower_bound(lo); it != overlay_keys_.end() && it->is_within(path); ++it)
      candidates.push_back(*it);
  }
  // Both halves must already be ascending: the snapshot part is returned so, and the overlay part
  // comes from an ordered set. snap_count marks where they meet.
  std::inplace_merge(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(snap_count),
                     candidates.end());
  // A path known to both the snapshot and the overlay now sits twice side by side, and one copy is
  // dropped.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<std::pair<VPath, VisibleNode>> out;
  for (auto& c : candidates)
    if (auto v = lookup(c)) out.emplace_back(std::move(c), std::move(*v));
  return out;
}

// Counts the levels of nested directories, the top one included; files do not add a level. For "a"
// holding the directory "a/b/c", base is 1 and deepest is 3, so the height is 3. A missing path or
// a non-directory gives 0.
std::uint64_t Vfs::directory_height(const VPath& path) const {
  auto top = lookup(path);
  if (!top || top->node->kind() != NodeKind::Directory) return 0;
  const std::size_t base = path_depth(path.view());
  std::size_t deepest = base;
  for (const auto& [p, node] : visible_subtree(path))
    if (node.node->kind() == NodeKind::Directory) deepest = std::max(deepest, path_depth(p.view()));
  return deepest - base + 1;
}

// Notes what the snapshot, not the overlay, holds at the path, so a file this run created is noted
// as absent. Once noted, an observation is left as it is.
void Vfs::record_metadata_observation(const VPath& path) {
  ReadDependency& dep = reads_[path];
  if (dep.metadata.kind != MetadataObservation::Kind::NotObserved) return;
  if (const SharedNode* n = snapshot_node(path))
    dep.metadata = MetadataObservation::present((*n)->state);
  else
    dep.metadata = MetadataObservation::absent();
}

// Keeps the snapshot's stored state as what must hold before the path is changed, or a default
// dependency when the snapshot has no such node. Later writes to the same path add nothing,
// because the snapshot cannot change.
void Vfs::record_write_precondition(const VPath& path) {
  if (writes_.count(path)) return;
  const SharedNode* n = snapshot_node(path);
  writes_.emplace(path, n ? WriteDependency((*n)->state) : WriteDependency());
}

// Keyed by the snapshot path the bytes came from, so reading a file after a rename is charged to
// its old place. The first digest is kept.
void Vfs::record_content_read(const VPath& origin, const Digest& digest) {
  ReadDependency& dep = reads_[origin];
  if (!dep.content) dep.content = digest;
}

void Vfs::record_listing(const VPath& dir) {
  // A directory the snapshot lacks was made or moved here by this run, so there is no earlier
  // listing to depend on.
  if (!snapshot_node(dir)) return;
  std::vector<std::pair<VPath, NodeState>> kids;
  // Null means the directory had no children, and the digest is then that of an empty list.
  if (const auto* ch = snapshot_->children_of(dir)) {
    kids.reserve(ch->size());
    for (const VPath* c : *ch) kids.emplace_back(*c, (*snapshot_node(*c))->state);
  }
  reads_[dir].listing = listing_digest(kids);
}

// Gives each effect the next number in order, together with the current in_os_call_ value.
void Vfs::push_effect(decltype(Effect::data) data) {
  obrix::invariant(next_sequence_ != std::numeric_limits<std::uint64_t>::max(),
                   "effect sequence cannot wrap within a bounded transaction");
  effects_.push(Effect{std::move(data), next_sequence_, in_os_call_});
  ++next_sequence_;
}

void Vfs::push_append_effects(const VPath& path, const Digest& read, const NodeState& before, const NodeState& after,
                              std::shared_ptr<const GrowingContent> source) {
  // An append uses two numbers, so both must fit: starting at the maximum minus 2, next_sequence_
  // ends exactly at the maximum.
  obrix::invariant(next_sequence_ < std::numeric_limits<std::uint64_t>::max() - 1,
                   "effect sequence cannot wrap within a bounded transaction");
  effects_.push_append(path, read, before, after, next_sequence_, in_os_call_, std::move(source));
  next_sequence_ += 2;
}

// Looks only in the overlay, so a path still served by the snapshot gives null. Writers call it
// before set_overlay, and the returned reference keeps the old node alive until release_version
// has seen it.
SharedNode Vfs::written_node(const VPath& path) const {
  const OverlayEntry* e = overlay_entry(path);
  return e && !e->deleted ? e->node : nullptr;
}

// The version a write replaces, when this run wrote it, is released, so a
// run keeps one version of each path.
void Vfs::release_version(const SharedNode& replaced) {
  if (!replaced) return;
  // Directories and lazily loaded nodes match neither branch, so nothing is released for them.
  if (const auto* d = std::get_if<Digest>(&replaced->content)) snapshot_->blob_store()->release(*d);
  if (const auto* g = std::get_if<std::shared_ptr<GrowingContent>>(&replaced->content))
    (*g)->release_stored(*snapshot_->blob_store());
}

// ---------------------------------------------------------------------------
// Operations.

obrix::Result<NodeState, VfsError> Vfs::require_directory(const VPath& path) const {
  auto v = lookup(path);
  if (!v) return obrix::unexpected(VfsError::at(Kind::NotFound, path));
  NodeState s = v->node->current_state();
  if (s.kind != NodeKind::Directory) return obrix::unexpected(VfsError::with_kind(Kind::NotDirectory, path, s.kind));
  return s;
}

// Resolves the path, gets the bytes from growing content or from the node's loader, then records
// the dependency and the effect. A failure returns before either is recorded.
obrix::Result<std::string, VfsError> Vfs::read_file(const VPath& path) {
  auto v = lookup(path);
  if (!v) return obrix::unexpected(VfsError::at(Kind::NotFound, path));
  if (v->node->kind() != NodeKind::File)
    return obrix::unexpected(VfsError::with_kind(Kind::NotFile, path, v->node->kind()));
  // Content being appended to is read as it is; it is stored when the diff
  // needs it.
  const auto* growing = std::get_if<std::shared_ptr<GrowingContent>>(&v->node->content);
  auto loaded = growing ? obrix::Result<LoadedContent, VfsSnapshotError>((*growing)->copy())
                        : load_node_content(*v->node, path, snapshot_->blob_store());
  if (!loaded) return obrix::unexpected(VfsError::from_snapshot(std::move(loaded).error()));
  // Content with no origin was produced by this run, so reading it says nothing about the host.
  if (v->origin) record_content_read(*v->origin, loaded->digest);
  push_effect(EffectReadFile{path, loaded->digest});
  return std::move(loaded->bytes);
}

// A missing path is an answer too: the absence is recorded as observation and effect before
// NotFound is returned.
obrix::Result<NodeState, VfsError> Vfs::metadata(const VPath& path) {
  auto v = lookup(path);
  std::optional<NodeState> state;
  if (v) state = v->node->current_state();
  record_metadata_observation(path);
  push_effect(EffectMetadata{state, path});
  if (!state) return obrix::unexpected(VfsError::at(Kind::NotFound, path));
  return std::move(*state);
}

obrix::Result<std::vector<VPath>, VfsError> Vfs::read_dir(const VPath& dir) {
  auto req = require_directory(dir);
  if (!req) return obrix::unexpected(std::move(req).error());
  record_metadata_observation(dir);
  std::vector<VPath> children = visible_children(dir);
  std::vector<std::pair<VPath, NodeState>> visible;
  visible.reserve(children.size());
  for (const auto& c : children) {
    auto v = lookup(c);
    obrix::invariant(v.has_value(), "visible child resolves");
    visible.emplace_back(c, v->node->current_state());
  }
  // The effect's digest covers what the run saw, overlay changes included, while record_listing
  // below digests the snapshot's own children for the dependency.
  Digest digest = listing_digest(visible);
  record_listing(dir);
  push_effect(EffectReadDir{dir, digest});
  return children;
}

obrix::Result<void, VfsError> Vfs::create_dir(const VPath& path) {
  if (path.is_root()) return obrix::unexpected(VfsError::at(Kind::RootImmutable, path));
  VPath parent = *path.parent();
  // Parents are not created on the way: a missing or non-directory parent fails here, before the
  // path itself is looked at.
  if (auto req = require_directory(parent); !req) return obrix::unexpected(std::move(req).error());
  if (lookup(path)) return obrix::unexpected(VfsError::at(Kind::Exists, path));
  // The commit needs to know the parent it creates into was observed.
  record_metadata_observation(parent);
  record_write_precondition(path);
  NodeState state{NodeKind::Directory, 0, kNewDirectoryMode, NoContent{}};
  set_overlay(path, OverlayEntry{false, std::nullopt, directory_node(state)});
  push_effect(EffectCreate{state, path});
  return {};
}

obrix::Result<void, VfsError> Vfs::write_file(const VPath& path, std::string_view bytes) {
  if (path.is_root()) return obrix::unexpected(VfsError::at(Kind::RootImmutable, path));
  VPath parent = *path.parent();
  if (auto req = require_directory(parent); !req) return obrix::unexpected(std::move(req).error());
  // Stays empty when nothing is visible at the path, which later selects the default mode and a
  // create effect instead of a write.
  std::optional<NodeState> before;
  if (auto v = lookup(path)) {
    NodeState cur = v->node->current_state();
    if (cur.kind != NodeKind::File) return obrix::unexpected(VfsError::with_kind(Kind::NotFile, path, cur.kind));
    before = std::move(cur);
  }
  // The bytes are stored before anything is recorded, so a store failure leaves dependencies,
  // overlay and effects untouched.
  auto put = snapshot_->blob_store()->put_blob(bytes);
  if (!put) {
    VfsError e = VfsError::at(Kind::BlobStore, path);
    e.blob = std::move(put).error();
    return obrix::unexpected(std::move(e));
  }
  // Replacing a file keeps its mode; only a new one gets kNewFileMode.
  NodeState state{NodeKind::File, bytes.size(), before ? before->mode : kNewFileMode, *put};
  record_metadata_observation(parent);
  record_write_precondition(path);
  SharedNode replaced = written_node(path);
  // The empty origin marks the content as the run's own, so later reads of it record no content
  // dependency.
  set_overlay(path, OverlayEntry{false, std::nullopt, blob_node(state, *put)});
  release_version(replaced);
  if (before)
    push_effect(EffectWrite{std::move(*before), state, path});
  else
    push_effect(EffectCreate{state, path});
  return {};
}

// Observes the current content as a read would, then extends it in place.
// The first append to a file loads its bytes once into a growing content
// owned by the overlay node; later ones add only their own bytes, and the
// bytes are stored as a blob only when the diff needs them.
obrix::Result<void, VfsError> Vfs::append_file(const VPath& path, std::string_view bytes) {
  auto v = lookup(path);
  if (!v) return obrix::unexpected(VfsError::at(Kind::NotFound, path));
  if (v->node->kind() != NodeKind::File)
    return obrix::unexpected(VfsError::with_kind(Kind::NotFile, path, v->node->kind()));
  VPath parent = *path.parent();  // a file is never the root
  std::shared_ptr<GrowingContent> content;
  const auto* growing = std::get_if<std::shared_ptr<GrowingContent>>(&v->node->content);
  if (growing) {
    content = *growing;
  } else {
    auto loaded = load_node_content(*v->node, path, snapshot_->blob_store());
    if (!loaded) return obrix::unexpected(VfsError::from_snapshot(std::move(loaded).error()));
    content = std::make_shared<GrowingContent>(std::move(loaded->bytes), loaded->digest);
  }
  // Read after the load: until then a lazy node's state names its stamp.
  const NodeState before = v->node->current_state();
  // Taken before the append, as the content grows in place and would then report its new digest.
  const Digest read = content->digest();  // what the append observed
  if (v->origin) record_content_read(*v->origin, read);
  content->append(bytes);
  SharedNode node = growing_node(before.mode, content);
  // Copied out while node is still held here; it is moved into the overlay below.
  NodeState after = node->state;
  record_metadata_observation(parent);
  record_write_precondition(path);
  SharedNode replaced = written_node(path);
  set_overlay(path, OverlayEntry{false, std::nullopt, std::move(node)});
  // Extended in place, the content keeps its one stored version until it
  // stores the next; a blob this run wrote before is no longer needed.
  if (!growing) release_version(replaced);
  push_append_effects(path, read, before, after, content);
  return {};
}

bool Vfs::extend_appending(const VPath& path, std::string_view bytes) {
  // Near the end of the numbering the general path reports it.
  if (next_sequence_ >= std::numeric_limits<std::uint64_t>::max() - 2) return false;
  // These two are filled in by the callback and used after it returns.
  GrowingContent* content = nullptr;
  std::uint64_t before = 0;
  const bool extends = effects_.extends_append(path, next_sequence_, in_os_call_, [&] {
    using Source = std::tuple<const GrowingContent*, std::uint32_t, std::uint64_t>;
    // The raw pointer is good only while the overlay is unchanged, because the overlay node owns
    // the content. An equal epoch shows that no entry was set since; the size is read afresh since
    // in-place growth does not move the epoch.
    if (append_target_ && append_target_->epoch == overlay_epoch_ && append_target_->path == path) {
      content = append_target_->content;
      before = content->size();
      return Source(content, append_target_->mode, before);
    }
    auto v = lookup(path);
    // Only growing content without an origin qualifies. Otherwise content stays null, and the
    // source reported to effects_ names none.
    const auto* growing = v && !v->origin ? std::get_if<std::shared_ptr<GrowingContent>>(&v->node->content) : nullptr;
    if (growing) {
      content = growing->get();
      before = content->size();
      append_target_ = AppendTarget{path, overlay_epoch_, content, v->node->state.mode};
    }
    return Source(content, v ? v->node->state.mode : 0, before);
  });
  // False sends the caller to the general path, with no effect pushed, no number used and no bytes
  // added.
  if (!extends) return false;
  // The observations and the write precondition metadata() and append_file()
  // would record were recorded by the run's first append and its
  // observation, and stay; the overlay node already holds the content.
  content->append(bytes);
  // Passes the new total size, not the added length: 20 bytes onto 100 gives 120.
  effects_.extend_append(before + bytes.size());
  // One number for the metadata observation and two for the append, as the general path would have
  // used.
  next_sequence_ += 3;
  return true;
}

obrix::Result<void, VfsError> Vfs::remove_file(const VPath& path) {
  if (path.is_root()) return obrix::unexpected(VfsError::at(Kind::RootImmutable, path));
  auto v = lookup(path);
  if (!v) return obrix::unexpected(VfsError::at(Kind::NotFound, path));
  NodeState state = v->node->current_state();
  // Only directories are refused, so symlinks are removed here as well as files.
  if (state.kind == NodeKind::Directory) return obrix::unexpected(VfsError::at(Kind::IsDirectory, path));
  record_metadata_observation(*path.parent());
  record_write_precondition(path);
  set_overlay(path, OverlayEntry::tombstone());
  push_effect(EffectDelete{std::move(state), path});
  return {};
}

obrix::Result<void, VfsError> Vfs::remove_dir(const VPath& path) {
  if (path.is_root()) return obrix::unexpected(VfsError::at(Kind::RootImmutable, path));
  auto req = require_directory(path);
  if (!req) return obrix::unexpected(std::move(req).error());
  // Checks emptiness through read_dir, so the removal also depends on the listing, and a read
  // effect precedes the delete. Both stay recorded when the directory turns out not to be empty.
  auto listed = read_dir(path);
  if (!listed) return obrix::unexpected(std::move(listed).error());
  // An empty directory has its snapshot children individually tombstoned, so they do not reappear
  // if a directory is later created at this path.
  if (!listed->empty()) return obrix::unexpected(VfsError::at(Kind::DirectoryNotEmpty, path));
  record_metadata_observation(*path.parent());
  record_write_precondition(path);
  set_overlay(path, OverlayEntry::tombstone());
  push_effect(EffectDelete{std::move(req).value(), path});
  return {};
}

obrix::Result<void, VfsError> Vfs::rename(const VPath& from, const VPath& to) {
  if (from.is_root() || to.is_root()) return obrix::unexpected(VfsError::at(Kind::RootImmutable, from));
  // Succeeds without checking that the path exists, and records nothing.
  if (from == to) return {};
  // Moving "a" to "a/b", or "a/b" to "a", is refused. The source and target subtrees are therefore
  // disjoint, which the replacement steps below rely on.
  if (to.is_within(from) || from.is_within(to)) return obrix::unexpected(VfsError::pair(Kind::RenameOverlap, from, to));
  VPath to_parent = *to.parent();
  if (auto req = require_directory(to_parent); !req) return obrix::unexpected(std::move(req).error());
  auto src = lookup(from);
  if (!src) return obrix::unexpected(VfsError::at(Kind::NotFound, from));
  NodeState from_state = src->node->current_state();
  bool from_dir = from_state.kind == NodeKind::Directory;
  auto dst = lookup(to);
  if (dst) {
    bool to_dir = dst->node->current_state().kind == NodeKind::Directory;
    // A directory may replace only an empty directory, and a non-directory only a non-directory.
    if (from_dir && to_dir) {
      if (!visible_children(to).empty()) return obrix::unexpected(VfsError::at(Kind::DirectoryNotEmpty, to));
    } else if (from_dir != to_dir) {
      return obrix::unexpected(VfsError::pair(Kind::RenameTypeMismatch, from, to));
    }
  }
  auto subtree = visible_subtree(from);
  std::vector<VPath> targets;
  targets.reserve(subtree.size());
  // All targets are worked out before the first change, so a path that cannot be rebased fails the
  // rename with nothing moved. Moving "a" to "b" turns "a/x" into "b/x".
  for (const auto& [p, node] : subtree) {
    auto r = p.rebase(from, to);
    if (!r) return obrix::unexpected(VfsError::pair(Kind::RenameOverlap, from, to));
    if (!*r) {
      VfsError e = VfsError::at(Kind::Path, p);
      e.path_error = r->error();
      return obrix::unexpected(std::move(e));
    }
    targets.push_back(std::move(r->value()));
  }

  // Every directory the moved entries leave or enter is observed, so the
  // commit can check the parents of each path it changes.
  record_metadata_observation(*from.parent());
  record_metadata_observation(to_parent);
  for (std::size_t i = 0; i < subtree.size(); ++i) {
    if (subtree[i].second.node->kind() == NodeKind::Directory) {
      record_metadata_observation(subtree[i].first);
      record_metadata_observation(targets[i]);
    }
  }
  if (dst) {
    record_write_precondition(to);
    set_overlay(to, OverlayEntry::tombstone());
  }
  // Both ends of each move are changed paths: the old one is emptied and the new one filled.
  for (const auto& [p, node] : subtree) record_write_precondition(p);
  for (const auto& t : targets) record_write_precondition(t);
  // Tombstones go on each source path, not just the top, or a directory later created at from
  // would show the old snapshot children again. The nodes survive because subtree holds its own
  // references.
  for (const auto& [p, node] : subtree) set_overlay(p, OverlayEntry::tombstone());
  // targets[i] belongs to subtree[i], and the node is shared rather than copied. Carrying the
  // origin along lets later reads still name the snapshot path the content came from.
  for (std::size_t i = 0; i < subtree.size(); ++i)
    set_overlay(targets[i], OverlayEntry{false, subtree[i].second.origin, subtree[i].second.node});
  // One effect stands for the whole subtree, however many entries were moved.
  push_effect(EffectRename{from_state, from_state, from, to});
  return {};
}

}  // namespace qoz
