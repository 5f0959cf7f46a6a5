#pragma once
// Reading host nodes so that the result provably belongs to one unchanged
// node, observing a node as a canonical NodeState, and the lazily loaded
// content of snapshot files.
#include <optional>
#include <string>

#include "qoz-commit/src/host.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/lazy_content.hpp"

namespace qoz {

SnapResult<CapturedContent> capture_content(int dir, std::string_view path);

struct Observation {
  bool matches = false;
  std::optional<NodeState> observed;
};
// Observes the node at `path` beneath `dir` against `expected` (nullopt: the
// node must be absent). Reads content only when a digest is expected and
// kind, size and mode already agree.
SnapResult<Observation> observe_node(int dir, std::string_view path, const std::optional<NodeState>& expected);

// Full comparison used by observation: kind, size, mode and content identity.
bool node_state_matches(const NodeState& observed, const NodeState& expected) noexcept;

// The content source of one snapshot file: its workspace path beneath the
// shared workspace root descriptor.
class HostLazyContentSource final : public LazyContentSource {
 public:
  HostLazyContentSource(std::string path, SharedFd root) : path_(std::move(path)), root_(std::move(root)) {}
  obrix::Result<CapturedContent, std::string> load(const FileStamp& expected) const override;

 private:
  std::string path_;
  SharedFd root_;
};

}  // namespace qoz
