/*
 * Reads a host node so that its bytes are known to belong to one unchanged state, and compares a
 * node with the state a commit expects. capture_content is the base: observe_node calls it when a
 * digest has to be computed, and HostLazyContentSource::load calls it and holds the result against
 * an earlier stamp. Nothing here locks the node. A change during the read shows as a differing
 * stamp or length and becomes an error, so the caller gets no bytes from it.
 */
#include "qoz-commit/src/capture.hpp"

namespace qoz {

namespace {
using obrix::unexpected;

SnapshotError io(std::string_view path, const char* op, SysError e) {
  return SnapshotError::io(std::string(path), op, std::move(e));
}
SysError disappeared() { return SysError::custom(SysError::Kind::NotFound, "node disappeared"); }
}  // namespace

SnapResult<CapturedContent> capture_content(int dir, std::string_view path) {
  auto s1r = read_stamp_at(dir, path);
  if (!s1r) return unexpected(std::move(s1r).error());
  if (!s1r->has_value()) return unexpected(io(path, "capture content", disappeared()));
  FileStamp s1 = **s1r;
  CapturedContent out;
  switch (s1.kind) {
    case NodeKind::Directory:
      return unexpected(io(path, "capture directory content",
                           SysError::custom(SysError::Kind::InvalidInput, "directories have no byte content")));
    case NodeKind::File: {
      auto fd = open_at(dir, path, OpenOptions::read());
      if (!fd) return unexpected(io(path, "open file content", std::move(fd).error()));
      // Run before and after the read. The first run proves the descriptor refers to the node
      // stamped by path, not one swapped in before the open; the second finds writes made during
      // the read.
      auto check = [&]() -> SnapResult<void> {
        auto st = read_open_file_stamp(fd->get(), path);
        if (!st) return unexpected(std::move(st).error());
        if (st->kind != NodeKind::File || !(*st == s1))
          return unexpected(SnapshotError::changed(std::string(path), s1, *st));
        return {};
      };
      if (auto c = check(); !c) return unexpected(std::move(c).error());
      // One byte more than the stamp promises: a file stamped at 10 bytes is read up to 11, so
      // growth shows in the length check below. The maximum is kept as it is because adding 1
      // would wrap to 0.
      std::uint64_t limit = s1.size == UINT64_MAX ? UINT64_MAX : s1.size + 1;
      auto bytes = read_up_to(fd->get(), limit);
      if (!bytes) return unexpected(io(path, "read file content", std::move(bytes).error()));
      if (auto c = check(); !c) return unexpected(std::move(c).error());
      out.bytes = std::move(bytes).value();
      break;
    }
    case NodeKind::Symlink: {
      auto target = readlink_at(dir, path);
      if (!target) return unexpected(io(path, "read symlink target", std::move(target).error()));
      out.bytes = std::move(target).value();
      break;
    }
  }
  // For a symbolic link this is the only check after the read; for a file it also finds a path
  // that now names another node.
  auto s3r = read_stamp_at(dir, path);
  if (!s3r) return unexpected(std::move(s3r).error());
  if (!s3r->has_value()) return unexpected(io(path, "capture content", disappeared()));
  FileStamp s3 = **s3r;
  if (!(s3 == s1)) return unexpected(SnapshotError::changed(std::string(path), s1, s3));
  if (out.bytes.size() != s3.size)
    return unexpected(io(path, "capture stable content",
                         SysError::invalid_data("captured byte length does not match metadata")));
  out.stamp = s1;
  out.stamp_after = s3;
  return out;
}

bool node_state_matches(const NodeState& o, const NodeState& e) noexcept {
  if (o.kind != e.kind || o.size != e.size || o.mode != e.mode) return false;
  // Different alternatives must be refused here: std::get below would throw on them, and this
  // function is noexcept.
  if (o.identity.index() != e.identity.index()) return false;
  if (auto* a = std::get_if<FileStamp>(&o.identity)) return stamp_matches(*a, std::get<FileStamp>(e.identity));
  return o.identity == e.identity;
}

SnapResult<Observation> observe_node(int dir, std::string_view path, const std::optional<NodeState>& expected) {
  auto sr = read_stamp_at(dir, path);
  if (!sr) {
    // Nothing of the workspace exists beneath a file or a symbolic link (the
    // snapshot follows no link; a file may have replaced a directory): the
    // path is absent, wherever a link there points.
    const SnapshotError& e = sr.error();
    if (e.kind == SnapshotError::Kind::Io && e.error.is_beneath_non_directory()) sr = std::optional<FileStamp>();
    else return unexpected(std::move(sr).error());
  }
  Observation out;
  if (!sr->has_value()) {
    out.matches = !expected.has_value();
    return out;
  }
  const FileStamp& s = **sr;
  NodeState observed = NodeState::from_stamp(s);
  if (expected) {
    const NodeState& e = *expected;
    if (std::holds_alternative<Digest>(e.identity)) {
      // If any of these differ, the stamp-based state stays in place and fails the comparison
      // without the content being read.
      if (s.kind == e.kind && s.size == e.size && s.mode == e.mode) {
        auto cap = capture_content(dir, path);
        if (!cap) return unexpected(std::move(cap).error());
        observed = NodeState{s.kind, s.size, s.mode, blake3_hash(cap->bytes)};
      }
    } else if (std::holds_alternative<NoContent>(e.identity)) {
      // Rebuilt with size 0 and no content, so the size the host reports for a directory plays no
      // part.
      if (s.kind == NodeKind::Directory) observed = NodeState{NodeKind::Directory, 0, s.mode, NoContent{}};
    }
    out.matches = node_state_matches(observed, e);
  }
  out.observed = std::move(observed);
  return out;
}

obrix::Result<CapturedContent, std::string> HostLazyContentSource::load(const FileStamp& expected) const {
  auto cap = capture_content(root_->get(), path_);
  if (!cap) return unexpected(cap.error().to_string());
  if (!(cap->stamp == expected) || !(cap->stamp_after == expected))
    return unexpected(std::string("snapshot node changed before lazy capture"));
  return std::move(cap).value();
}

}  // namespace qoz
