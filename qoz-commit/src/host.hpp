#pragma once
// Host file-system layer: every host access of the store and of the commit
// goes through here. Names are resolved beneath an open directory descriptor
// and never leave it; node state is summarised as a FileStamp; durable files
// are written whole, flushed, and their directory synced.
//
// A process-wide fault seam (host_faults) can fail the Nth fsync, rename,
// write, link, mkdir or unlink with a chosen errno, and can call a hook before
// each of them (the crash harness exits there).
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/stamp.hpp"

namespace qoz {

// ---------------------------------------------------------------------------
// System errors

// A failed host call: an errno, or a kind with a message made by this system.
struct SysError {
  enum class Kind : std::uint8_t {
    Os,  // `code` holds the errno
    NotFound,
    AlreadyExists,
    InvalidInput,
    InvalidData,
    PermissionDenied,
    NotADirectory,
    WriteZero,
    UnexpectedEof,
    Other,
  };
  Kind kind = Kind::Os;
  int code = 0;
  std::string message;

  static SysError os(int errnum) { return SysError{Kind::Os, errnum, {}}; }
  static SysError last() { return os(errno); }
  static SysError custom(Kind kind, std::string message) {
    return SysError{kind, 0, std::move(message)};
  }
  static SysError invalid_data(std::string message) {
    return custom(Kind::InvalidData, std::move(message));
  }

  bool is_os(int errnum) const noexcept { return kind == Kind::Os && code == errnum; }
  bool is_not_found() const noexcept { return is_os(ENOENT) || kind == Kind::NotFound; }
  bool is_exists() const noexcept { return is_os(EEXIST) || kind == Kind::AlreadyExists; }
  // A name whose path leads through a file or a symbolic link: no node can
  // be there (ENOTDIR, or ELOOP from a link in a component).
  bool is_beneath_non_directory() const noexcept {
    return is_os(ENOTDIR) || is_os(ELOOP) || kind == Kind::NotADirectory;
  }
  // An errno displays as "<strerror> (os error N)"; our own errors as their message.
  std::string to_string() const;
};

// The error category phrase ("entity not found", "write zero", ...) that the
// store reports instead of the full error.
const char* error_category(const SysError& e) noexcept;

template <class T>
using SysResult = obrix::Result<T, SysError>;

// ---------------------------------------------------------------------------
// Descriptors

// An owned descriptor, closed on destruction (close errors are ignored).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

using SharedFd = std::shared_ptr<const Fd>;
inline SharedFd share_fd(Fd fd) { return std::make_shared<const Fd>(std::move(fd)); }

// A directory the runtime keeps open: host path (for messages and joining)
// and a shared descriptor. Copies share both.
class PinnedDirectory {
 public:
  PinnedDirectory() = default;
  PinnedDirectory(std::shared_ptr<const std::string> path, SharedFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  const std::string& path() const noexcept;
  int fd() const noexcept { return fd_ ? fd_->get() : -1; }
  const SharedFd& shared_fd() const noexcept { return fd_; }
  // The host path of a child, for messages.
  std::string child_path(std::string_view name) const;

 private:
  std::shared_ptr<const std::string> path_;
  SharedFd fd_;
};
using UniqueFd = Fd;
PinnedDirectory new_pinned_directory(std::string host_path, Fd pinned);

// ---------------------------------------------------------------------------
// Confined operations. `name` may have several "/"-separated components; each
// is resolved beneath `dir` and none through a symbolic link: an absolute name
// or a ".." above `dir` fails with EXDEV, a link in a component with ELOOP
// (kernel-assisted resolution) or ENOTDIR (one component at a time, where the
// kernel lacks it). Every descriptor is close-on-exec.

enum class Access : std::uint8_t { Read, Write, ReadWrite };
struct OpenOptions {
  Access access = Access::Read;
  bool create = false;      // O_CREAT
  bool create_new = false;  // O_CREAT|O_EXCL
  bool truncate = false;    // O_TRUNC
  bool append = false;      // O_APPEND
  mode_t mode = 0666;       // creation mode; the umask applies

  static OpenOptions read() { return {}; }
  static OpenOptions write_new() { return {Access::Write, false, true}; }
  static OpenOptions read_write() { return {Access::ReadWrite}; }
};

SysResult<struct stat> stat_at(int dir, std::string_view name);  // no final-link follow
SysResult<struct stat> fstat_fd(int fd);
SysResult<Fd> open_at(int dir, std::string_view name, const OpenOptions& opts);
// Read-only, O_DIRECTORY. A final symbolic link is not followed.
SysResult<Fd> open_dir_at(int dir, std::string_view name);
// A new descriptor of the same directory (close-on-exec, number >= 3).
SysResult<Fd> dup_fd(int fd);
SysResult<void> mkdir_at(int dir, std::string_view name, mode_t mode = 0777);
SysResult<void> rename_at(int from_dir, std::string_view from, int to_dir, std::string_view to);
// Refuses an existing destination with EEXIST (renameat2 RENAME_NOREPLACE).
SysResult<void> rename_noreplace_at(int from_dir, std::string_view from, int to_dir, std::string_view to);
SysResult<void> link_at(int from_dir, std::string_view from, int to_dir, std::string_view to);
SysResult<void> unlink_at(int dir, std::string_view name);
SysResult<void> rmdir_at(int dir, std::string_view name);
SysResult<std::string> readlink_at(int dir, std::string_view name);
SysResult<void> symlink_at(std::string_view target, int dir, std::string_view name);
SysResult<void> fchmod_fd(int fd, mode_t mode);  // retried on EINTR

struct DirEntry {
  std::string name;   // raw bytes
  unsigned char type; // d_type (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...)
};
// Every entry of the directory at `name` beneath `dir` ("." for `dir` itself),
// without "." and "..", in directory order.
SysResult<std::vector<DirEntry>> list_dir_at(int dir, std::string_view name);

// Writes every byte (short writes continue, EINTR repeats, at most
// 2,147,483,647 bytes per call); a call writing nothing is WriteZero
// "failed to write whole buffer".
SysResult<void> write_all(int fd, std::string_view data);
// Reads exactly `n` bytes; an early end of file is UnexpectedEof
// "failed to fill whole buffer".
SysResult<std::string> read_exact(int fd, std::size_t n);
// Reads until end of file, at most `limit` bytes (a longer file returns
// `limit` bytes: callers read max + 1 to detect oversize).
SysResult<std::string> read_up_to(int fd, std::uint64_t limit);

// Opens `name` beneath `dir`, then proves by fstat and a no-follow status of
// the name that both are the same regular file; else InvalidData
// "internal QOZ file is not a stable real file".
SysResult<Fd> open_stable_file(int dir, std::string_view name, const OpenOptions& opts);
// The same with raw open(2) flags (O_CLOEXEC is added).
SysResult<Fd> open_stable_file(int dir, std::string_view name, int open_flags, mode_t mode = 0666);
inline SysResult<void> write_all(int fd, const void* data, std::size_t len) {
  return write_all(fd, std::string_view(static_cast<const char*>(data), len));
}
// Fills `data` with exactly `len` bytes.
SysResult<void> read_exact(int fd, void* data, std::size_t len);

// ---------------------------------------------------------------------------
// Stamps and capture errors

// Builds a stamp from a status record; nullopt for an unsupported node type.
std::optional<FileStamp> stamp_from_stat(const struct stat& st);
// "FileStamp { kind: File, size: 5, mode: 420, mtime_ns: 17, ctime_ns: Some(17),
//  file_id: PlatformFileId { high: 1, low: 2 } }"
inline std::string stamp_debug(const FileStamp& s) { return s.debug(); }
PlatformFileId file_id_of(const struct stat& st);

struct SnapshotError {
  enum class Kind : std::uint8_t {
    Vfs,
    Io,
    HostIo,
    UnsupportedNode,
    NonUtf8Entry,
    NonPortableSymlinkTarget,
    NoStableIdentity,
    Changed,
    LimitExceeded,
  };
  Kind kind = Kind::Io;
  std::string path;       // workspace path, host path, or the raw entry name
  std::string operation;  // Io / HostIo
  SysError error;         // Io / HostIo
  std::string directory;  // NonUtf8Entry: the workspace path of the directory
  std::string text;       // Vfs: the in-memory snapshot error's own text
  std::shared_ptr<const std::pair<FileStamp, FileStamp>> stamps;  // Changed
  std::string limit;      // LimitExceeded
  std::uint64_t observed = 0, maximum = 0;

  static SnapshotError io(std::string path, std::string op, SysError e);
  static SnapshotError host_io(std::string host_path, std::string op, SysError e);
  static SnapshotError unsupported(std::string path);
  static SnapshotError changed(std::string path, const FileStamp& first, const FileStamp& second);
  static SnapshotError non_utf8(std::string raw_name, std::string dir_path);
  static SnapshotError limit_exceeded(std::string limit, std::uint64_t observed, std::uint64_t maximum);
  static SnapshotError vfs(std::string text);
  static SnapshotError non_portable_symlink(std::string path);

  std::string to_string() const;
};

template <class T>
using SnapResult = obrix::Result<T, SnapshotError>;

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view raw);

// nullopt when the name (or an intermediate directory) does not exist.
SnapResult<std::optional<FileStamp>> read_stamp_at(int dir, std::string_view name);
SnapResult<FileStamp> read_directory_stamp(int fd, std::string_view name);
SnapResult<FileStamp> read_open_file_stamp(int fd, std::string_view name);

// ---------------------------------------------------------------------------
// Durability

// fsync, repeated while interrupted; any other failure is returned and never
// retried (the kernel may have dropped the dirty pages).
SysResult<void> sync_file(int fd);
// Opens "." beneath `dir` and fsyncs it.
SysResult<void> sync_directory(int dir);
// Creates `name` exclusively beneath `dir`, writes every byte, fsyncs and
// closes it, then syncs `dir`. The name must not exist.
SysResult<void> write_durable_file(int dir, std::string_view name, std::string_view data);

// ---------------------------------------------------------------------------
// Pinning

SysResult<Fd> pin_directory(int dir, std::string_view name);
SysResult<Fd> pin_file(int dir, std::string_view name, const OpenOptions& opts);
SysResult<Fd> create_and_pin_directory(int dir, std::string_view name);

// ---------------------------------------------------------------------------
// Advisory whole-file locks (flock) on one open file description.

class FlockGuard {
 public:
  FlockGuard() = default;
  explicit FlockGuard(int fd) noexcept : fd_(fd) {}
  FlockGuard(FlockGuard&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FlockGuard& operator=(FlockGuard&& o) noexcept {
    if (this != &o) {
      release();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~FlockGuard() { release(); }
  void release() noexcept;  // LOCK_UN, result ignored

 private:
  int fd_ = -1;
};
SysResult<FlockGuard> lock_shared(int fd);
SysResult<FlockGuard> lock_exclusive(int fd);
void unlock(int fd) noexcept;

// A process-wide lock that also excludes threads of this process: an
// in-process shared mutex is taken first in the same mode, then a fresh open
// file description of the lock file is flocked, so releasing one holder
// never drops the lock of another.
class ProcessFileLock {
 public:
  // `lock_file` is a descriptor of the lock file; each acquisition reopens it
  // through /proc/self/fd, or, where /proc is not mounted, by `name` beneath
  // `dir` (checked to be the same file).
  explicit ProcessFileLock(SharedFd lock_file, SharedFd dir = nullptr, std::string name = {})
      : file_(std::move(lock_file)), dir_(std::move(dir)), name_(std::move(name)) {}

  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept
        : mu_(std::exchange(o.mu_, nullptr)), exclusive_(o.exclusive_), fd_(std::move(o.fd_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        mu_ = std::exchange(o.mu_, nullptr);
        exclusive_ = o.exclusive_;
        fd_ = std::move(o.fd_);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() noexcept;
    bool held() const noexcept { return mu_ != nullptr; }

   private:
    friend class ProcessFileLock;
    std::shared_mutex* mu_ = nullptr;
    bool exclusive_ = false;
    Fd fd_;
  };

  SysResult<Guard> lock_shared() { return acquire(false); }
  SysResult<Guard> lock_exclusive() { return acquire(true); }
  int fd() const noexcept { return file_->get(); }

 private:
  SysResult<Guard> acquire(bool exclusive);
  SharedFd file_;
  SharedFd dir_;
  std::string name_;
  std::shared_mutex mu_;
};

// ---------------------------------------------------------------------------
// Fault seam (tests and the crash harness). Counts are process-wide.

enum class HostOp : std::uint8_t { Fsync, Rename, Write, Link, Mkdir, Unlink, Count_ };
const char* host_op_name(HostOp op) noexcept;

namespace host_faults {
// Fails the `nth` (1-based, counted from now) call of `op` with `errnum`
// without performing it. One fault per op may be armed at a time.
void arm(HostOp op, std::uint64_t nth, int errnum) noexcept;
void disarm_all() noexcept;
// Number of calls of `op` since the last reset (fsyncs for benchmarks).
std::uint64_t count(HostOp op) noexcept;
void reset_counts() noexcept;
// Called before every counted call with the op and its 1-based count; the
// crash harness exits from here. nullptr removes it.
using Hook = void (*)(HostOp op, std::uint64_t n);
void set_hook(Hook hook) noexcept;
// Resolves every multi-component name one component at a time, as on a
// kernel without openat2 (tests of the fallback).
void force_component_resolution(bool on) noexcept;
// Internal: counts the call, runs the hook and returns the injected errno
// (0: go ahead).
int before(HostOp op) noexcept;
}  // namespace host_faults

}  // namespace qoz
