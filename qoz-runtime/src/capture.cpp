#include "qoz-runtime/src/capture.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "obrix-types/src/utf8.hpp"
#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/runtime_dir.hpp"

namespace qoz {

namespace {
using obrix::unexpected;

bool valid_utf8(std::string_view s) { return obrix::utf8::is_valid(s); }

SnapshotError disappeared(const VPath& dir) {
  return SnapshotError::io(dir.text(), "capture directory", SysError::custom(SysError::Kind::NotFound, "directory disappeared"));
}

struct Entry {
  std::string name;
  VPath path;
  FileStamp stamp;
};

// How often one directory, and the whole walk, are tried while other
// parties keep changing the workspace.
constexpr int kDirectoryAttempts = 8;
constexpr int kTreeAttempts = 8;

// The entries of one directory, sorted by name, with their stamps: "before"
// by name, then the directory opened and listed through its own descriptor,
// "after" from that descriptor, so a directory replaced or changed meanwhile
// differs in identity or times.
SnapResult<void> list_directory(int rootfd, const VPath& dir, bool is_root, const FileStamp& root_stamp,
                                std::vector<Entry>& entries) {
  entries.clear();
  FileStamp before;
  if (is_root) {
    before = root_stamp;
  } else {
    auto b = read_stamp_at(rootfd, dir.text());
    if (!b) return unexpected(std::move(b).error());
    if (!*b || (*b)->kind != NodeKind::Directory) return unexpected(disappeared(dir));
    before = **b;
  }
  Fd opened;
  int dfd = rootfd;
  if (!is_root) {
    auto o = open_dir_at(rootfd, dir.text());
    if (!o) {
      if (o.error().is_not_found() || o.error().is_os(ENOTDIR) || o.error().is_os(ELOOP))
        return unexpected(disappeared(dir));
      return unexpected(SnapshotError::io(dir.text(), "enumerate snapshot directory", std::move(o).error()));
    }
    opened = std::move(o).value();
    dfd = opened.get();
  }
  auto listing = list_dir_at(dfd, ".");
  if (!listing) return unexpected(SnapshotError::io(dir.text(), "enumerate snapshot directory", std::move(listing).error()));

  entries.reserve(listing->size());
  for (auto& e : *listing) {
    if (!valid_utf8(e.name)) return unexpected(SnapshotError::non_utf8(e.name, dir.text()));
    if (is_root && e.name == kRuntimeDirName) continue;
    auto path = dir.join_segment(e.name);
    if (!path)
      return unexpected(SnapshotError::io(is_root ? e.name : dir.text() + "/" + e.name, "normalize snapshot path",
                                          SysError::custom(SysError::Kind::InvalidInput,
                                                           std::string(vpath_error_text(path.error())))));
    auto st = stat_at(dfd, e.name);
    if (!st) return unexpected(SnapshotError::io(path->text(), "capture node metadata", std::move(st).error()));
    auto stamp = stamp_from_stat(*st);
    if (!stamp) return unexpected(SnapshotError::unsupported(path->text()));
    entries.push_back(Entry{std::move(e.name), std::move(path).value(), *stamp});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  auto after = read_directory_stamp(dfd, dir.text());
  if (!after) return unexpected(std::move(after).error());
  if (after->kind != NodeKind::Directory) return unexpected(disappeared(dir));
  if (!(*after == before)) return unexpected(SnapshotError::changed(dir.text(), before, *after));
  return {};
}

// A failure another party's change caused: a node removed, renamed or
// replaced between its listing and its inspection, or a directory that
// changed while it was listed.
bool changed_under_capture(const SnapshotError& e) {
  if (e.kind == SnapshotError::Kind::Changed) return true;
  if (e.kind != SnapshotError::Kind::Io) return false;
  if (e.operation != "capture node metadata" && e.operation != "capture directory") return false;
  return e.error.is_not_found() || e.error.is_os(ENOTDIR) || e.error.is_os(ELOOP);
}

// The stale-dependency error a capture that kept changing ends with: the
// path where it changed, named as such.
NativeError stale_capture(const SnapshotError& e) {
  DependencyConflict c;
  c.kind = DependencyConflict::Kind::State;
  auto path = normalize_virtual_path(e.path);
  c.path = path ? std::move(path).value() : VPath::root();
  if (e.stamps) c.expected_state = NodeState::from_stamp(e.stamps->first);
  return native_error(CommitError::stale({std::move(c)}));
}
}  // namespace

SnapResult<CapturedWorkspace> capture_tree(const SharedFd& root, const BlobStoreHandle& blobs,
                                           const SnapshotLimits& limits) {
  const int rootfd = root->get();
  auto root_stamp = read_directory_stamp(rootfd, ".");
  if (!root_stamp) return unexpected(std::move(root_stamp).error());
  obrix::invariant(root_stamp->kind == NodeKind::Directory, "the pinned workspace root is a directory");
  SnapshotBuilder builder(blobs, *root_stamp);

  std::uint64_t nodes = 1, file_bytes = 0;
  std::vector<std::pair<VPath, std::uint64_t>> stack;
  stack.emplace_back(VPath::root(), 0);
  std::vector<Entry> entries;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    const bool is_root = dir.is_root();

    // A directory another party changes while it is listed is listed again;
    // the root, whose stamp the snapshot holds already, takes a new walk.
    for (int attempt = 1;; ++attempt) {
      auto listed = list_directory(rootfd, dir, is_root, *root_stamp, entries);
      if (listed) break;
      if (is_root || attempt >= kDirectoryAttempts || !changed_under_capture(listed.error()))
        return unexpected(std::move(listed).error());
    }

    for (auto& e : entries) {
      nodes = add_sat(nodes, 1);
      if (nodes > limits.node_count) return unexpected(SnapshotError::limit_exceeded("node-count", nodes, limits.node_count));
      if (e.stamp.kind == NodeKind::Directory) {
        std::uint64_t d = add_sat(depth, 1);
        if (d > limits.depth) return unexpected(SnapshotError::limit_exceeded("depth", d, limits.depth));
        if (auto r = builder.insert_directory(e.path, e.stamp); !r) return unexpected(SnapshotError::vfs(r.error().display()));
        stack.emplace_back(std::move(e.path), d);
      } else {
        file_bytes = add_sat(file_bytes, e.stamp.size);
        if (file_bytes > limits.total_file_bytes)
          return unexpected(SnapshotError::limit_exceeded("total-file-bytes", file_bytes, limits.total_file_bytes));
        auto source = std::make_shared<HostLazyContentSource>(e.path.text(), root);
        if (auto r = builder.insert_node(e.path, lazy_file_node(e.stamp, std::move(source))); !r)
          return unexpected(SnapshotError::vfs(r.error().display()));
      }
    }
  }
  auto sealed = seal_snapshot(std::move(builder));
  if (!sealed) return unexpected(SnapshotError::vfs(sealed.error().display()));
  CapturedWorkspace out;
  out.nodes = (*sealed)->node_count();
  out.snapshot = std::move(sealed).value();
  return out;
}

NativeResult<CapturedWorkspace> capture_workspace(RuntimeCore& core, const BlobStoreHandle& contents) {
  auto lock = core.workspace.lock->lock_shared();
  if (!lock) return unexpected(native_error(CommitError::failure("acquire shared workspace lock", std::move(lock).error())));
  if (auto p = pin_workspace_directories(core.workspace); !p) return unexpected(native_error(std::move(p).error()));
  // A directory that vanished after its parent was listed, or a root that
  // changed while it was listed, takes a new walk.
  for (int attempt = 1;; ++attempt) {
    auto captured = capture_tree(core.workspace.root, contents, core.config.snapshot_limits);
    // The guard releases the lock on every path (an unlock failure is ignored).
    if (captured) return std::move(captured).value();
    if (!changed_under_capture(captured.error()))
      return unexpected(native_error(CommitError::from(std::move(captured).error())));
    if (attempt >= kTreeAttempts) return unexpected(stale_capture(captured.error()));
  }
}

}  // namespace qoz
