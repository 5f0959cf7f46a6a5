/*
 * Opens a workspace as a set of held descriptors and later proves that the names on disk still
 * lead to the same objects. open_workspace runs the stages in order: open_runtime_directory
 * creates and opens the directories and the coordination file, make_workspace_handles moves the
 * descriptors into shared handles, and pin_workspace_directories compares those with a fresh look
 * at the path. The file ids recorded in the first stage are what the last one compares against, so
 * another directory put at the same path is refused. Nothing here removes what an earlier step
 * created when a later one fails.
 */
#include "qoz-commit/src/runtime_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace qoz {

namespace {
using obrix::unexpected;

// O_DIRECTORY makes the open fail on anything but a directory. A symbolic link at the end of the
// path is still followed, which is why pin_workspace_directories adds its own lstat calls.
SysResult<Fd> open_host_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(SysError::last());
  return Fd(fd);
}
}  // namespace

// Tries to create the file first and opens the existing one only when creation reports that it
// exists, so two processes starting together end up with the same file.
SnapResult<Fd> open_coordination_file(int runtime_dir) {
  Fd fd;
  OpenOptions create{Access::ReadWrite, false, true};
  auto created = open_at(runtime_dir, kCoordinationFileName, create);
  if (created) {
    fd = std::move(created).value();
  } else if (created.error().is_exists()) {
    auto pinned = pin_file(runtime_dir, kCoordinationFileName, OpenOptions::read_write());
    if (!pinned)
      return unexpected(SnapshotError::host_io(kCoordinationFileName, "open workspace coordination file",
                                               std::move(pinned).error()));
    fd = std::move(pinned).value();
  } else {
    return unexpected(SnapshotError::host_io(kCoordinationFileName, "create workspace coordination file",
                                             std::move(created).error()));
  }
  // A lock excludes others only if they open the same file by name. The stamp through the
  // descriptor and the stamp through the name must therefore agree on the file id.
  auto by_fd = read_open_file_stamp(fd.get(), kCoordinationFileName);
  if (!by_fd) return unexpected(std::move(by_fd).error());
  auto by_name = read_stamp_at(runtime_dir, kCoordinationFileName);
  if (!by_name) return unexpected(std::move(by_name).error());
  // With the name gone there is no second stamp to report, so the descriptor's stamp fills both
  // sides of the error.
  if (!by_name->has_value()) return unexpected(SnapshotError::changed(kCoordinationFileName, *by_fd, *by_fd));
  const FileStamp& n = **by_name;
  if (n.kind != NodeKind::File || by_fd->kind != NodeKind::File || n.file_id != by_fd->file_id)
    return unexpected(SnapshotError::changed(kCoordinationFileName, n, *by_fd));
  // This flushes the file itself. Its directory entry becomes durable when open_runtime_directory
  // syncs the runtime directory.
  if (auto s = sync_file(fd.get()); !s)
    return unexpected(
        SnapshotError::host_io(kCoordinationFileName, "sync workspace coordination file", std::move(s).error()));
  return fd;
}

CommitResult<RuntimeDirectory> open_runtime_directory(const std::string& workspace_path) {
  RuntimeDirectory out;
  auto root = open_host_directory(workspace_path);
  if (!root) return unexpected(CommitError::failure("open workspace capability", std::move(root).error()));
  out.root = std::move(root).value();
  // The id comes from the open descriptor, so it belongs to the directory that the calls below
  // work in, even if the path is renamed meanwhile.
  auto root_stamp = read_directory_stamp(out.root.get(), ".");
  if (!root_stamp) return unexpected(CommitError::from(std::move(root_stamp).error()));
  out.root_id = root_stamp->file_id;

  auto rt = create_and_pin_directory(out.root.get(), kRuntimeDirName);
  if (!rt) return unexpected(CommitError::failure("open QOZ runtime directory", std::move(rt).error()));
  out.runtime = std::move(rt).value();
  auto by_fd = read_directory_stamp(out.runtime.get(), kRuntimeDirName);
  if (!by_fd) return unexpected(CommitError::from(std::move(by_fd).error()));
  auto by_name = read_stamp_at(out.root.get(), kRuntimeDirName);
  if (!by_name) return unexpected(CommitError::from(std::move(by_name).error()));
  if (!by_name->has_value())
    return unexpected(CommitError::from(SnapshotError::io(
        kRuntimeDirName, "verify QOZ runtime directory",
        SysError::custom(SysError::Kind::NotFound, "runtime directory disappeared"))));
  const FileStamp& n = **by_name;
  if (n.kind != NodeKind::Directory || by_fd->kind != NodeKind::Directory || n.file_id != by_fd->file_id)
    return unexpected(CommitError::from(SnapshotError::changed(kRuntimeDirName, n, *by_fd)));
  out.runtime_id = by_fd->file_id;

  auto tx = create_and_pin_directory(out.runtime.get(), kTransactionsDirName);
  if (!tx) return unexpected(CommitError::failure("open QOZ transaction directory", std::move(tx).error()));
  out.transactions = std::move(tx).value();

  auto coord = open_coordination_file(out.runtime.get());
  if (!coord) return unexpected(CommitError::from(std::move(coord).error()));
  out.coordination = std::move(coord).value();

  // Children are flushed before their parent: first the directory holding the entries for
  // transactions and the coordination file, then the root holding the entry for the runtime
  // directory.
  if (auto s = sync_directory(out.runtime.get()); !s)
    return unexpected(CommitError::failure("sync QOZ runtime directory", std::move(s).error()));
  if (auto s = sync_directory(out.root.get()); !s)
    return unexpected(CommitError::failure("sync workspace root", std::move(s).error()));
  return out;
}

WorkspaceHandles make_workspace_handles(std::string workspace_path, RuntimeDirectory dir) {
  WorkspaceHandles h;
  h.workspace_path = std::make_shared<const std::string>(std::move(workspace_path));
  h.root = share_fd(std::move(dir.root));
  h.runtime = share_fd(std::move(dir.runtime));
  h.transactions = share_fd(std::move(dir.transactions));
  h.coordination = share_fd(std::move(dir.coordination));
  h.root_id = dir.root_id;
  h.runtime_id = dir.runtime_id;
  // The lock is built from the shared handles, so coordination and runtime must be set before this
  // line.
  h.lock = std::make_shared<ProcessFileLock>(h.coordination, h.runtime, kCoordinationFileName);
  return h;
}

CommitResult<WorkspaceHandles> open_workspace(const std::string& workspace_path) {
  auto dir = open_runtime_directory(workspace_path);
  if (!dir) return unexpected(std::move(dir).error());
  auto h = make_workspace_handles(workspace_path, std::move(dir).value());
  if (auto p = pin_workspace_directories(h); !p) return unexpected(std::move(p).error());
  return h;
}

// The path is checked by lstat, opened, then checked by lstat again. The id is read from the
// opened directory and must equal root_id. The handles are dereferenced unchecked, so they must
// come filled from make_workspace_handles.
CommitResult<void> pin_workspace_directories(const WorkspaceHandles& h) {
  const std::string& path = *h.workspace_path;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return unexpected(CommitError::failure("inspect named workspace directory", SysError::last()));
  if (!S_ISDIR(st.st_mode))
    return unexpected(CommitError::failure("verify pinned workspace directory",
                                           SysError::invalid_data("workspace path is no longer a real directory")));
  auto fd = open_host_directory(path);
  if (!fd) return unexpected(CommitError::failure("reopen named workspace directory", std::move(fd).error()));
  auto stamp = read_directory_stamp(fd->get(), ".");
  if (!stamp) return unexpected(CommitError::from(std::move(stamp).error()));
  struct stat st2;
  // A link swapped in after the first lstat would be followed by the open. This second look
  // refuses it even when it leads to the right directory.
  if (::lstat(path.c_str(), &st2) != 0)
    return unexpected(CommitError::failure("reinspect named workspace directory", SysError::last()));
  fd->reset();
  if (stamp->kind != NodeKind::Directory || !S_ISDIR(st2.st_mode) || stamp->file_id != h.root_id)
    return unexpected(CommitError::failure("verify pinned workspace directory",
                                           SysError::invalid_data("workspace directory identity changed")));
  auto by_fd = read_directory_stamp(h.runtime->get(), kRuntimeDirName);
  if (!by_fd) return unexpected(CommitError::from(std::move(by_fd).error()));
  auto by_name = read_stamp_at(h.root->get(), kRuntimeDirName);
  if (!by_name) return unexpected(CommitError::from(std::move(by_name).error()));
  // The held descriptor and the name beneath the held root must both give runtime_id. The
  // has_value test has to precede the two dereferences of by_name.
  if (by_fd->kind != NodeKind::Directory || by_fd->file_id != h.runtime_id || !by_name->has_value() ||
      (*by_name)->kind != NodeKind::Directory || (*by_name)->file_id != h.runtime_id)
    return unexpected(CommitError::failure("verify pinned QOZ runtime directory",
                                           SysError::invalid_data("protected runtime directory identity changed")));
  return {};
}

}  // namespace qoz
