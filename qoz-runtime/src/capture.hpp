#pragma once
// The first stage of every run: the workspace captured as a sealed snapshot
// under the shared workspace lock, file contents left on the host.
#include <cstdint>

#include "qoz-runtime/src/core.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace qoz {

struct CapturedWorkspace {
  SharedSnapshot snapshot;
  std::uint64_t nodes = 0;  // the root included
};

// Snapshot contents loaded later go to `contents` (the run's own).
NativeResult<CapturedWorkspace> capture_workspace(RuntimeCore& core, const BlobStoreHandle& contents);

// The walk itself, beneath an open workspace root (the lock and the pinning
// are the caller's).
SnapResult<CapturedWorkspace> capture_tree(const SharedFd& root, const BlobStoreHandle& blobs,
                                           const SnapshotLimits& limits);

}  // namespace qoz
