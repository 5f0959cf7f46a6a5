#pragma once
// The runtime directory `.qoz-runtime` inside a workspace: its creation, the
// descriptors a runtime keeps of the workspace root, the runtime directory,
// `transactions` and the coordination file `commit.lock`, the identity check
// run before every capture, commit and recovery, and the workspace lock.
#include <memory>
#include <string>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/host.hpp"

namespace qoz {

inline constexpr const char* kRuntimeDirName = ".qoz-runtime";
inline constexpr const char* kTransactionsDirName = "transactions";
inline constexpr const char* kCoordinationFileName = "commit.lock";

struct RuntimeDirectory {
  Fd root, runtime, transactions, coordination;
  PlatformFileId root_id, runtime_id;
};

// What the runtime keeps for its workspace, shared by every call in flight.
struct WorkspaceHandles {
  std::shared_ptr<const std::string> workspace_path;
  SharedFd root, runtime, transactions, coordination;
  PlatformFileId root_id, runtime_id;
  // The workspace lock over the coordination file: shared for captures,
  // exclusive for commits and recoveries; excludes this process's threads too.
  std::shared_ptr<ProcessFileLock> lock;
};

CommitResult<RuntimeDirectory> open_runtime_directory(const std::string& workspace_path);
SnapResult<Fd> open_coordination_file(int runtime_dir);
WorkspaceHandles make_workspace_handles(std::string workspace_path, RuntimeDirectory dir);
// open_runtime_directory, make_workspace_handles and pin_workspace_directories.
CommitResult<WorkspaceHandles> open_workspace(const std::string& workspace_path);
CommitResult<void> pin_workspace_directories(const WorkspaceHandles& handles);

}  // namespace qoz
