// Opening a runtime: the data directory (given by the caller, or the
// protected one inside the runtime directory), the pinned workspace, the
// stores, the worker engine and the recovery of interrupted commits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qoz-runtime/src/blob_retention.hpp"
#include "qoz-runtime/src/core.hpp"
#include "qoz-runtime/src/paths.hpp"

namespace qoz {

namespace {
using obrix::unexpected;
namespace fs = std::filesystem;

NativeError commit_error(CommitError e) { return native_error(std::move(e)); }

NativeError overlap(const RuntimeConfig& c, std::string data_shown) {
  return native_error(NativeError::DataDirectoryOverlap{c.workspace, std::move(data_shown)});
}

// The platform's absolute form: joined to the current directory, "." and
// repeated separators dropped, ".." kept, no link resolved.
SysResult<std::string> absolute_path(const std::string& p) {
  // An empty path is refused here, so it cannot end up meaning the current directory.
  if (p.empty()) return unexpected(SysError::custom(SysError::Kind::InvalidInput, "cannot make an empty path absolute"));
  std::error_code ec;
  fs::path a = fs::absolute(fs::path(p), ec);
  if (ec) return unexpected(SysError::os(ec.value()));
  std::string out;
  // Iterating yields the root as "/" and a trailing separator as an empty part; both are skipped
  // because the separators are added again below. With current directory /srv, "./a//b/../c/"
  // becomes "/srv/a/b/../c". The ".." stays because folding it could name another directory when b
  // is a symbolic link.
  for (const auto& part : a) {
    std::string s = part.string();
    if (s == "/") continue;
    if (s.empty() || s == ".") continue;
    out += "/";
    out += s;
  }
  return out.empty() ? std::string("/") : out;
}

// The caller's data directory, created when missing and pinned as a real,
// unchanged directory.
NativeResult<PinnedDirectory> pin_trusted_data_directory(const std::string& given) {
  // Creates the directory, then checks its identity around the open: the path is inspected before
  // and after, and each result must match the opened descriptor. The descriptor is the reference
  // because it keeps naming the same directory even if the path is renamed or replaced.
  auto abs = absolute_path(given);
  if (!abs) return unexpected(io_error("resolve trusted data directory", given, std::move(abs).error()));
  const std::string& path = *abs;
  {
    std::error_code ec;
    // An existing directory is no error here. A symbolic link to a directory also passes this step
    // and is refused by the lstat check below.
    fs::create_directories(path, ec);
    if (ec) return unexpected(io_error("create trusted data directory", path, SysError::os(ec.value())));
  }
  struct stat first {};
  if (::lstat(path.c_str(), &first) != 0)
    return unexpected(io_error("inspect trusted data directory", path, SysError::last()));
  if (!S_ISDIR(first.st_mode)) return unexpected(io_error(kVerifyTrustedDataDirectory, path, data_directory_not_real_error()));
  // O_NOFOLLOW refuses a link only in the last component; links in parent directories are still
  // followed, which is why the real path is worked out and compared further down.
  int raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return unexpected(io_error("open trusted data directory", path, SysError::last()));
  Fd fd(raw);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0)
    return unexpected(io_error("inspect opened data directory", path, SysError::last()));
  struct stat again {};
  if (::lstat(path.c_str(), &again) != 0)
    return unexpected(io_error("reinspect trusted data directory", path, SysError::last()));
  // Device and inode number together identify a directory, whatever path led to it.
  auto same = [&](const struct stat& s) { return s.st_dev == opened.st_dev && s.st_ino == opened.st_ino; };
  if (!same(first) || !same(again) || !S_ISDIR(again.st_mode))
    return unexpected(io_error(kVerifyTrustedDataDirectory, path, data_directory_changed_error()));
  // The pinned directory carries this resolved path, so it must be shown to lead to the opened
  // directory too. The original path is looked up once more, to notice a swap made during the
  // resolution.
  auto real = real_path(path);
  if (!real) return unexpected(io_error("canonicalize trusted data directory", path, std::move(real).error()));
  struct stat canon {};
  if (::stat(real->c_str(), &canon) != 0)
    return unexpected(io_error("inspect canonical trusted data directory", *real, SysError::last()));
  struct stat fin {};
  if (::stat(path.c_str(), &fin) != 0)
    return unexpected(io_error("finalize trusted data directory", path, SysError::last()));
  if (!same(canon) || !same(fin))
    return unexpected(io_error(kVerifyTrustedDataDirectory, path, data_directory_changed_error()));
  if (auto s = sync_file(fd.get()); !s)
    return unexpected(io_error("sync trusted data directory", path, std::move(s).error()));
  return new_pinned_directory(*real, std::move(fd));
}

// Where the caller's data directory may not be: overlapping the workspace,
// except beneath the workspace's own runtime directory (outside the
// transaction workspaces and the coordination file), which no snapshot or
// commit ever touches.
bool forbidden_overlap(const std::string& workspace, const std::string& data) {
  // The overlap counts in both directions. For workspace /w, the data directories /w/data and /
  // are forbidden, /w/.qoz-runtime/mine is allowed, and /w/.qoz-runtime itself is forbidden.
  if (!paths_overlap(workspace, data)) return false;
  return !inside_runtime_directory(workspace, data);
}

// The workspace's real path cannot be computed: the error names the path as
// the caller gave it, so a mistyped or missing workspace is plain to see.
NativeError workspace_unresolved(const std::string& workspace, SysError e) {
  CommitError err = CommitError::failure("canonicalize workspace capability", std::move(e));
  err.text = workspace;
  return commit_error(std::move(err));
}
}  // namespace

// Copies the configured limits under the names the artifact code uses. A limit that is not
// assigned here keeps the default of PendingArtifactLimits.
PendingArtifactLimits artifact_limits_of(const PendingLimits& l) {
  PendingArtifactLimits a;
  a.max_artifact_bytes = l.max_artifact_bytes;
  a.max_result_value_bytes = l.max_result_bytes;
  a.max_stdout_bytes = l.max_stdout_bytes;
  a.max_diff_entries = l.max_diff_entries;
  a.max_dependencies = l.max_dependencies;
  a.max_artifact_path_bytes = l.max_path_bytes;
  return a;
}

// Builds the core in dependency order: directories and blob store, workspace handles, transaction
// store, optional worker engine, blob lock, then recovery, which needs the workspace and the
// store. A failure at any step returns the error and drops the partly built core, but directories
// already created on disk stay.
NativeResult<RuntimeHandle> open_runtime(RuntimeConfig config) {
  auto core = std::make_shared<RuntimeCore>();
  const RuntimeConfig& c = config;

  // A missing workspace is reported as such, before anything is created.
  auto ws_real = real_path(c.workspace);
  if (!ws_real) return unexpected(workspace_unresolved(c.workspace, std::move(ws_real).error()));

  std::optional<RuntimeDirectory> rtdir;
  PinnedDirectory data;
  FileBlobStoreHandle blobs;
  std::string workspace_path = *ws_real;

  if (c.data_directory_explicit) {
    // Early disjointness: textual and resolved forms, before anything exists.
    auto ws_abs = make_absolute_folded(c.workspace);
    auto data_abs = make_absolute_folded(c.data_directory);
    auto data_resolved = canonical_with_missing_tail(c.data_directory);
    // Both pairs are needed: the textual forms compare the paths as written, and the resolved
    // forms catch a data directory that reaches the workspace through a symbolic link. A form that
    // cannot be computed is reported as an overlap too.
    if (!ws_abs || !data_abs || !data_resolved || forbidden_overlap(*ws_abs, *data_abs) ||
        forbidden_overlap(*ws_real, *data_resolved))
      return unexpected(overlap(c, c.data_directory));

    auto pinned = pin_trusted_data_directory(c.data_directory);
    if (!pinned) return unexpected(std::move(pinned).error());
    data = std::move(pinned).value();
    // The first test ran before the directory was created and pinned. It is repeated on the paths
    // as they resolve now, before the blob store is opened there.
    auto ws_again = real_path(c.workspace);
    auto data_again = real_path(data.path());
    if (!ws_again || !data_again || forbidden_overlap(*ws_again, *data_again)) return unexpected(overlap(c, data.path()));
    auto b = open_blob_store(data);
    if (!b) return unexpected(native_error(std::move(b).error()));
    blobs = std::move(b).value();
    // The workspace is resolved again after the blob store is open, and this result is the one
    // used from here on. The runtime directory is opened only once the store's own root has passed
    // the overlap test against it.
    auto ws_third = real_path(c.workspace);
    if (!ws_third)
      return unexpected(workspace_unresolved(c.workspace, std::move(ws_third).error()));
    workspace_path = *ws_third;
    if (forbidden_overlap(workspace_path, blobs->root_path()))
      return unexpected(commit_error(CommitError::blob_store_overlap(blobs->root_path(), workspace_path)));
    auto dir = open_runtime_directory(workspace_path);
    if (!dir) return unexpected(commit_error(std::move(dir).error()));
    rtdir.emplace(std::move(dir).value());
  } else {
    // The order is reversed in this branch: the data directory lies inside the runtime directory,
    // so that one must be open first. Its place is fixed, so no overlap test is made.
    auto dir = open_runtime_directory(workspace_path);
    if (!dir) return unexpected(commit_error(std::move(dir).error()));
    rtdir.emplace(std::move(dir).value());
    // This form keeps symbolic links unresolved. It serves the error texts and becomes the path of
    // the pinned data directory, while the directory itself is opened through the runtime
    // directory's descriptor.
    auto abs = absolute_path(c.workspace);
    if (!abs)
      return unexpected(commit_error(CommitError::io("resolve protected data directory", c.workspace, std::move(abs).error())));
    const std::string runtime_shown = join_path(*abs, kRuntimeDirName);
    const std::string data_shown = join_path(runtime_shown, "data");
    auto dfd = pin_store_directory(rtdir->runtime.get(), "data");
    if (!dfd) return unexpected(commit_error(CommitError::io("open protected data directory", data_shown, std::move(dfd).error())));
    if (auto s = sync_file(dfd->get()); !s)
      return unexpected(commit_error(CommitError::io("sync protected data directory", data_shown, std::move(s).error())));
    // Syncing a directory makes the entries in it durable, not its own entry in the parent. The
    // parent is therefore synced as well, or a crash could lose a newly created "data".
    if (auto s = sync_file(rtdir->runtime.get()); !s)
      return unexpected(
          commit_error(CommitError::io("sync protected data-directory parent", runtime_shown, std::move(s).error())));
    data = new_pinned_directory(data_shown, std::move(dfd).value());
    auto b = open_blob_store(data);
    // Here a blob store failure becomes a commit error holding its text, so the caller sees kind
    // Commit, where the explicit branch gives kind Blob.
    if (!b) return unexpected(commit_error(CommitError::blob(b.error().to_string())));
    blobs = std::move(b).value();
    if (auto s = sync_file(rtdir->runtime.get()); !s)
      return unexpected(commit_error(CommitError::io("sync QOZ runtime data directory", runtime_shown, std::move(s).error())));
    // The workspace root holds the entry of the runtime directory, so this sync completes the
    // chain from data up to the workspace.
    if (auto s = sync_file(rtdir->root.get()); !s)
      return unexpected(commit_error(CommitError::io("sync workspace data parent", *abs, std::move(s).error())));
  }

  // Both branches have filled rtdir by now. Its contents move into the workspace handles, so it
  // must not be used below.
  core->workspace = make_workspace_handles(workspace_path, std::move(*rtdir));
  if (auto p = pin_workspace_directories(core->workspace); !p) return unexpected(commit_error(std::move(p).error()));
  core->data_directory = data;
  core->blobs = blobs;

  auto store = TransactionStore::open(data, c.store_limits.max_log_bytes, c.store_limits.max_records);
  if (!store) return unexpected(native_error(std::move(store).error()));
  core->store = std::move(store).value();

  // Without an executable, core->worker stays null, and execute_program then takes the in-process
  // path.
  if (c.worker_executable) {
    ObrixConfig oc = default_obrix_config(c.virtual_root);
    oc.protected_patterns = c.policy.patterns;
    auto engine = WorkerEngine::create(WorkerEngineConfig{std::move(oc), *c.worker_executable, std::nullopt,
                                                          c.max_idle_workers});
    if (!engine) return unexpected(native_error(std::move(engine).error()));
    core->worker = std::move(engine).value();
  }

  {
    // The lock file is opened relative to the pinned data directory, so runtimes sharing that
    // directory meet at the same file.
    auto lf = open_stable_file(data.fd(), "blobs.lock", OpenOptions{Access::ReadWrite, true, false, false, false, 0666});
    if (!lf) return unexpected(native_error(BlobError::io("open blob lock", data.child_path("blobs.lock"), std::move(lf).error())));
    core->blob_lock = std::make_shared<ProcessFileLock>(share_fd(std::move(lf).value()), data.shared_fd(), "blobs.lock");
  }

  auto summary = recover_workspace(RecoveryEnv{core->workspace, *core->store, c.commit_limits});
  if (!summary) return unexpected(commit_error(std::move(summary).error()));
  // A conflict stops the opening: the caller gets the whole summary in the error and no runtime
  // handle.
  if (!summary->conflicts.empty())
    return unexpected(native_error(NativeError::AmbiguousRecovery{std::move(summary).value()}));
  core->startup_recovery = std::move(summary).value();
  core->artifact_limits = artifact_limits_of(c.pending_limits);
  // c refers to config, so every read through c must come before this move; the artifact limits
  // above are taken first for that reason.
  core->config = std::move(config);
  sweep_blob_store(*core);
  return core;
}

const RecoverySummary& startup_recovery(const RuntimeCore& core) noexcept { return core.startup_recovery; }
bool uses_worker(const RuntimeCore& core) noexcept { return core.worker != nullptr; }

}  // namespace qoz
