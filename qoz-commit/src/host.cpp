/*
 * Performs Linux file operations relative to a directory descriptor, so that a name is resolved
 * beneath that directory and never through a symbolic link. Opens go through confined_open; the
 * calls that stat, create, rename, link or remove a node first split off the last component with
 * resolve_parent. Both try openat2 and otherwise walk the path one descriptor at a time. Stable
 * opens, pins, stamps, durable writes and locks are built on these primitives. Mkdir, rename,
 * write, link, unlink and fsync steps first ask host_faults::before, which counts them in
 * process-wide state and may return an errno to report instead.
 */
#include "qoz-commit/src/host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "obrix-types/src/utf8.hpp"

namespace qoz {

// ---------------------------------------------------------------------------
// Fault seam

namespace {
// Count_ serves as the array size, so it has to come after the real operations. Passing Count_
// itself as an operation to arm, count or before would index one past the end.
constexpr std::size_t kOps = static_cast<std::size_t>(HostOp::Count_);
// Process-wide counters and armed failures, indexed by operation. The members are atomics because
// the host functions may run on several threads at once.
struct FaultState {
  std::array<std::atomic<std::uint64_t>, kOps> counts{};
  std::array<std::atomic<std::uint64_t>, kOps> fail_at{};  // absolute count; 0 = none
  std::array<std::atomic<int>, kOps> fail_errno{};
  std::atomic<host_faults::Hook> hook{nullptr};
};
// A function-local static is built on first use, so the table is ready even for a call made during
// static initialisation of another translation unit.
FaultState& faults() {
  static FaultState s;
  return s;
}
}  // namespace

const char* host_op_name(HostOp op) noexcept {
  switch (op) {
    case HostOp::Fsync: return "fsync";
    case HostOp::Rename: return "rename";
    case HostOp::Write: return "write";
    case HostOp::Link: return "link";
    case HostOp::Mkdir: return "mkdir";
    case HostOp::Unlink: return "unlink";
    case HostOp::Count_: break;
  }
  return "?";
}

namespace host_faults {
// Makes the nth call from now fail with errnum, and nth 0 disarms the operation. With a count of
// 5, arm(op, 2) stores 7, so the next call passes and the one after it fails.
void arm(HostOp op, std::uint64_t nth, int errnum) noexcept {
  auto i = static_cast<std::size_t>(op);
  auto& s = faults();
  // The errno goes in before the trigger count, so a thread that sees the new count also finds the
  // matching errno.
  s.fail_errno[i].store(errnum);
  s.fail_at[i].store(nth == 0 ? 0 : s.counts[i].load() + nth);
}
// Clears the triggers only; counts and the hook stay as they are.
void disarm_all() noexcept {
  for (auto& f : faults().fail_at) f.store(0);
}
std::uint64_t count(HostOp op) noexcept { return faults().counts[static_cast<std::size_t>(op)].load(); }
// Also disarms, because fail_at holds absolute counts that would mean a different call once
// counting restarts at zero. The hook is left installed.
void reset_counts() noexcept {
  auto& s = faults();
  for (std::size_t i = 0; i < kOps; ++i) {
    s.counts[i].store(0);
    s.fail_at[i].store(0);
  }
}
void set_hook(Hook hook) noexcept { faults().hook.store(hook); }
// Declared here and defined further down, after the flag it sets.
void force_component_resolution(bool on) noexcept;
// Called just before a host operation. A nonzero result is the errno the caller must report
// without doing the operation; 0 means go ahead.
int before(HostOp op) noexcept {
  auto i = static_cast<std::size_t>(op);
  auto& s = faults();
  // fetch_add returns the old value, so n is this call's own 1-based number and no two threads get
  // the same one between resets.
  std::uint64_t n = s.counts[i].fetch_add(1) + 1;
  // The hook runs before the trigger is read, so it can act on the host state, or change what is
  // armed, at this exact point.
  if (auto h = s.hook.load()) h(op, n);
  std::uint64_t at = s.fail_at[i].load();
  if (at != 0 && n == at) {
    // One shot: the trigger is cleared when it fires, so a retry of the same operation goes
    // through unless it is armed again.
    s.fail_at[i].store(0);
    return s.fail_errno[i].load();
  }
  return 0;
}
}  // namespace host_faults

// ---------------------------------------------------------------------------
// Errors

std::string SysError::to_string() const {
  if (kind != Kind::Os) return message;
  char buf[256];
  // This form of strerror_r returns a pointer that may refer to a fixed string rather than to buf,
  // so the text must be taken from the result and not from buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Maps an error to a fixed phrase in two stages: a kind other than Os decides by itself, while Os
// leaves the first switch and is classified by errno. The strings are literals, so the pointer
// stays valid after e is gone.
const char* error_category(const SysError& e) noexcept {
  switch (e.kind) {
    case SysError::Kind::Os: break;
    case SysError::Kind::NotFound: return "entity not found";
    case SysError::Kind::AlreadyExists: return "entity already exists";
    case SysError::Kind::InvalidInput: return "invalid input parameter";
    case SysError::Kind::InvalidData: return "invalid data";
    case SysError::Kind::PermissionDenied: return "permission denied";
    case SysError::Kind::NotADirectory: return "not a directory";
    case SysError::Kind::WriteZero: return "write zero";
    case SysError::Kind::UnexpectedEof: return "unexpected end of file";
    case SysError::Kind::Other: return "other error";
  }
  switch (e.code) {
    case ENOENT: return "entity not found";
    case EPERM: case EACCES: return "permission denied";
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ECONNABORTED: return "connection aborted";
    case ENOTCONN: return "not connected";
    case EADDRINUSE: return "address in use";
    case EADDRNOTAVAIL: return "address not available";
    case ENETDOWN: return "network down";
    case EPIPE: return "broken pipe";
    case EEXIST: return "entity already exists";
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a separate label for it would not
    // compile.
    case EAGAIN: return "operation would block";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EROFS: return "read-only filesystem or storage medium";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ESTALE: return "stale network file handle";
    case EINVAL: return "invalid input parameter";
    case ETIMEDOUT: return "timed out";
    case ENOSPC: return "no storage space";
    case ESPIPE: return "seek on unseekable file";
    case EDQUOT: return "quota exceeded";
    case EFBIG: return "file too large";
    case EBUSY: return "resource busy";
    case ETXTBSY: return "executable file busy";
    case EDEADLK: return "deadlock";
    case EXDEV: return "cross-device link or rename";
    case EMLINK: return "too many links";
    case ENAMETOOLONG: return "invalid filename";
    case E2BIG: return "argument list too long";
    case EINTR: return "operation interrupted";
    case ENOSYS: case EOPNOTSUPP: return "unsupported";
    case ENOMEM: return "out of memory";
    case EINPROGRESS: return "in progress";
    default: return "uncategorized error";
  }
}

// ---------------------------------------------------------------------------
// Descriptors

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

const std::string& PinnedDirectory::path() const noexcept {
  // A static string lets the function return a reference that stays valid even when no path is
  // set.
  static const std::string empty;
  return path_ ? *path_ : empty;
}

// Adds a separator only where one is needed: "/a" and "b" give "/a/b", "/" and "b" give "/b", and
// an empty path gives just "b". This is plain text joining; nothing is resolved or checked.
std::string PinnedDirectory::child_path(std::string_view name) const {
  std::string out = path();
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

PinnedDirectory new_pinned_directory(std::string host_path, Fd pinned) {
  return PinnedDirectory(std::make_shared<const std::string>(std::move(host_path)), share_fd(std::move(pinned)));
}

// ---------------------------------------------------------------------------
// Confinement

namespace {

// Starts out true and is only ever cleared, by the first ENOSYS. Relaxed reads suffice: a thread
// that sees the old value just makes one more failing call.
std::atomic<bool> g_openat2_usable{true};
// Unlike the flag above, this one can be switched both ways, which lets the fallback run on a
// kernel that has openat2.
std::atomic<bool> g_force_components{false};

// openat2 with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS: no component is resolved
// through a symbolic link, as in the per-component fallback, so a name means
// the same node whichever resolution runs (a workspace path never leads
// through a link: the snapshot does not follow links either). ENOSYS switches
// to the fallback for good.
int try_openat2(int dir, const std::string& path, int flags, mode_t mode, bool& unsupported) {
  unsupported = false;
  if (!g_openat2_usable.load(std::memory_order_relaxed) || g_force_components.load(std::memory_order_relaxed)) {
    unsupported = true;
    return -1;
  }
  struct open_how how;
  // The kernel rejects a request with unknown bits set, so no field may be left with stray stack
  // contents.
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 refuses a nonzero mode unless the flags create a file. O_TMPFILE includes the
  // O_DIRECTORY bit, so plain directory opens also pass their mode through here and must give 0,
  // as resolve_parent and open_dir_at do.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long r = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (r >= 0) return static_cast<int>(r);
    // The kernel reports EAGAIN when a concurrent rename or mount kept it from proving that a ".."
    // stayed beneath the directory, so the lookup is tried again.
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) {
      g_openat2_usable.store(false);
      unsupported = true;
    }
    return -1;
  }
}

// The system calls take C strings, which end at the first NUL. A name such as "a", NUL, "b" would
// silently act on "a", so callers refuse it up front.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Walks `components` beneath `dir` one at a time, never following links and
// never going above `dir`. Returns an owned descriptor (O_PATH) of the result.
SysResult<Fd> walk_fallback(int dir, std::string_view rel) {
  // One open descriptor per directory entered, with the deepest last. An empty stack stands for
  // dir itself, which is borrowed and never closed here.
  std::vector<Fd> stack;
  auto cur = [&] { return stack.empty() ? dir : stack.back().get(); };
  std::size_t pos = 0;
  // The bound is inclusive so that the last component is handled; after it pos becomes size + 1
  // and the loop ends.
  while (pos <= rel.size()) {
    std::size_t slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string comp(rel.substr(pos, slash - pos));
    pos = slash + 1;
    if (comp.empty() || comp == ".") continue;
    // Going up pops a descriptor instead of asking the kernel for "..", so a directory moved
    // elsewhere during the walk cannot lead outside dir. "a/../b" opens a, drops it and opens b
    // beneath dir, while "../b" fails with EXDEV, the errno openat2 gives for an escape.
    if (comp == "..") {
      if (stack.empty()) return obrix::unexpected(SysError::os(EXDEV));
      stack.pop_back();
      continue;
    }
    // O_NOFOLLOW together with O_DIRECTORY makes a link in the middle of the path fail rather than
    // be entered.
    int fd = ::openat(cur(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return obrix::unexpected(SysError::last());
    stack.emplace_back(fd);
  }
  // Paths such as "." or "a/.." end at dir itself. It is reopened because the caller will own and
  // close the result.
  if (stack.empty()) {
    int fd = ::openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return obrix::unexpected(SysError::last());
    return Fd(fd);
  }
  return std::move(stack.back());
}

// The directory holding the last component of `name`, and that component.
struct Resolved {
  // Keeps the descriptor behind dir open, so a Resolved must outlive the system call that uses its
  // dir.
  Fd owned;  // invalid when the parent is `dir` itself
  int dir = -1;
  std::string leaf;
};

// Splits a relative name into an open parent and a last component: "a/b/c" gives a descriptor for
// "a/b" and the leaf "c", and a bare "c" uses dir without any system call. The leaf is not looked
// up, so it may be absent or a link. Absolute names fail with EXDEV, and trailing slashes are
// dropped.
SysResult<Resolved> resolve_parent(int dir, std::string_view name) {
  if (has_nul(name)) return obrix::unexpected(SysError::os(EINVAL));
  if (!name.empty() && name.front() == '/') return obrix::unexpected(SysError::os(EXDEV));
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  Resolved r;
  std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    r.dir = dir;
    r.leaf = std::string(name);
  } else {
    std::string parent(name.substr(0, slash));
    r.leaf = std::string(name.substr(slash + 1));
    bool unsupported = false;
    int fd = try_openat2(dir, parent, O_PATH | O_DIRECTORY | O_CLOEXEC, 0, unsupported);
    if (unsupported) {
      auto w = walk_fallback(dir, parent);
      if (!w) return obrix::unexpected(std::move(w).error());
      r.owned = std::move(w).value();
    } else {
      if (fd < 0) return obrix::unexpected(SysError::last());
      r.owned = Fd(fd);
    }
    r.dir = r.owned.get();
  }
  // The parent was confined, but a leaf of ".." handed to a plain *at call would step above it.
  if (r.leaf == "..") return obrix::unexpected(SysError::os(EXDEV));
  return r;
}

// Translates the options to open flags. create_new takes precedence over create, and its O_EXCL
// makes the open fail with EEXIST if the name is already taken, even by a link.
int access_flags(const OpenOptions& o) {
  int f = 0;
  switch (o.access) {
    case Access::Read: f = O_RDONLY; break;
    case Access::Write: f = O_WRONLY; break;
    case Access::ReadWrite: f = O_RDWR; break;
  }
  if (o.create_new) f |= O_CREAT | O_EXCL;
  else if (o.create) f |= O_CREAT;
  if (o.truncate) f |= O_TRUNC;
  if (o.append) f |= O_APPEND;
  // Host content may be a FIFO or a terminal by the time it is opened.
  return f | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

// Opens with kernel-confined resolution, else beneath the resolved parent
// without following a final link.
SysResult<Fd> confined_open(int dir, std::string_view name, int flags, mode_t mode) {
  if (has_nul(name)) return obrix::unexpected(SysError::os(EINVAL));
  bool unsupported = false;
  std::string path(name);
  int fd = try_openat2(dir, path, flags, mode, unsupported);
  if (!unsupported) {
    if (fd < 0) return obrix::unexpected(SysError::last());
    return Fd(fd);
  }
  auto r = resolve_parent(dir, name);
  if (!r) return obrix::unexpected(std::move(r).error());
  const char* leaf = r->leaf.empty() ? "." : r->leaf.c_str();
  // The parent is already confined, so only the last component could still be a link. O_NOFOLLOW
  // makes a plain file open fail with ELOOP there, which prove_stable recognises.
  fd = ::openat(r->dir, leaf, flags | O_NOFOLLOW, mode);
  if (fd < 0) return obrix::unexpected(SysError::last());
  return Fd(fd);
}

// Clears O_NONBLOCK again so reads and writes of regular files behave normally.
void clear_nonblock(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

SysError injected(int e) { return SysError::os(e); }

}  // namespace

// Affects the whole process, and applies to resolutions that start after the store.
void host_faults::force_component_resolution(bool on) noexcept { g_force_components.store(on); }

// Describes the node at the name itself: a final link yields the link's own metadata, not its
// target's. An empty name fails with ENOENT.
SysResult<struct stat> stat_at(int dir, std::string_view name) {
  auto r = resolve_parent(dir, name);
  if (!r) return obrix::unexpected(std::move(r).error());
  struct stat st;
  const char* leaf = r->leaf.empty() ? "" : r->leaf.c_str();
  if (::fstatat(r->dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return obrix::unexpected(SysError::last());
  return st;
}

SysResult<struct stat> fstat_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return obrix::unexpected(SysError::last());
  return st;
}

SysResult<Fd> open_at(int dir, std::string_view name, const OpenOptions& opts) {
  auto fd = confined_open(dir, name, access_flags(opts), opts.mode);
  // O_NONBLOCK was needed only so that the open could not hang on a FIFO with no peer.
  if (fd) clear_nonblock(fd->get());
  return fd;
}

// An empty name means dir itself. The descriptor is opened for reading rather than with O_PATH, so
// it can also be listed.
SysResult<Fd> open_dir_at(int dir, std::string_view name) {
  return confined_open(dir, name.empty() ? std::string_view(".") : name,
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
}

SysResult<Fd> dup_fd(int fd) {
  // The minimum of 3 keeps the copy off the standard stream numbers. It shares its file offset and
  // any flock with the original, as duplicates do.
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return obrix::unexpected(SysError::last());
  return Fd(d);
}

SysResult<void> mkdir_at(int dir, std::string_view name, mode_t mode) {
  auto r = resolve_parent(dir, name);
  if (!r) return obrix::unexpected(std::move(r).error());
  // Checked after resolution, so a name that cannot be resolved neither uses up a count nor
  // triggers an armed failure. The rename, link and unlink functions keep the same order.
  if (int e = host_faults::before(HostOp::Mkdir)) return obrix::unexpected(injected(e));
  if (::mkdirat(r->dir, r->leaf.c_str(), mode) != 0) return obrix::unexpected(SysError::last());
  return {};
}

namespace {
// Resolves both ends before touching anything, so a bad destination is reported with the source
// unmoved.
SysResult<void> do_rename(int from_dir, std::string_view from, int to_dir, std::string_view to, unsigned flags) {
  auto a = resolve_parent(from_dir, from);
  if (!a) return obrix::unexpected(std::move(a).error());
  auto b = resolve_parent(to_dir, to);
  if (!b) return obrix::unexpected(std::move(b).error());
  if (int e = host_faults::before(HostOp::Rename)) return obrix::unexpected(injected(e));
  if (::renameat2(a->dir, a->leaf.c_str(), b->dir, b->leaf.c_str(), flags) != 0)
    return obrix::unexpected(SysError::last());
  return {};
}
}  // namespace

SysResult<void> rename_at(int from_dir, std::string_view from, int to_dir, std::string_view to) {
  return do_rename(from_dir, from, to_dir, to, 0);
}
// With RENAME_NOREPLACE an existing destination fails with EEXIST, checked by the kernel as part
// of the rename, so no other process can slip in between a check and the move.
SysResult<void> rename_noreplace_at(int from_dir, std::string_view from, int to_dir, std::string_view to) {
  return do_rename(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}

SysResult<void> link_at(int from_dir, std::string_view from, int to_dir, std::string_view to) {
  auto a = resolve_parent(from_dir, from);
  if (!a) return obrix::unexpected(std::move(a).error());
  auto b = resolve_parent(to_dir, to);
  if (!b) return obrix::unexpected(std::move(b).error());
  if (int e = host_faults::before(HostOp::Link)) return obrix::unexpected(injected(e));
  // Flags of 0 mean that a link at the source name is itself linked rather than followed. An
  // existing destination is an error.
  if (::linkat(a->dir, a->leaf.c_str(), b->dir, b->leaf.c_str(), 0) != 0) return obrix::unexpected(SysError::last());
  return {};
}

SysResult<void> unlink_at(int dir, std::string_view name) {
  auto r = resolve_parent(dir, name);
  if (!r) return obrix::unexpected(std::move(r).error());
  if (int e = host_faults::before(HostOp::Unlink)) return obrix::unexpected(injected(e));
  if (::unlinkat(r->dir, r->leaf.c_str(), 0) != 0) return obrix::unexpected(SysError::last());
  return {};
}

SysResult<void> rmdir_at(int dir, std::string_view name) {
  auto r = resolve_parent(dir, name);
  if (!r) return obrix::unexpected(std::move(r).error());
  // Directory removal shares the Unlink counter, so a failure armed for Unlink may land on either
  // kind of removal.
  if (int e = host_faults::before(HostOp::Unlink)) return obrix::unexpected(injected(e));
  if (::unlinkat(r->dir, r->leaf.c_str(), AT_REMOVEDIR) != 0) return obrix::unexpected(SysError::last());
  return {};
}

SysResult<std::string> readlink_at(int dir, std::string_view name) {
  auto r = resolve_parent(dir, name);
  if (!r) return obrix::unexpected(std::move(r).error());
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(r->dir, r->leaf.c_str(), buf.data(), buf.size());
    if (n < 0) return obrix::unexpected(SysError::last());
    // readlinkat truncates silently, so a full buffer may mean a longer target. A 300-byte target
    // fills 256 bytes, the buffer grows to 512, and the second try returns 300 and is accepted.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Only the link's own location is confined. The target is stored as given and may be absolute,
// dangling or lead outside dir.
SysResult<void> symlink_at(std::string_view target, int dir, std::string_view name) {
  if (has_nul(target)) return obrix::unexpected(SysError::os(EINVAL));
  auto r = resolve_parent(dir, name);
  if (!r) return obrix::unexpected(std::move(r).error());
  std::string t(target);
  if (::symlinkat(t.c_str(), r->dir, r->leaf.c_str()) != 0) return obrix::unexpected(SysError::last());
  return {};
}

SysResult<void> fchmod_fd(int fd, mode_t mode) {
  for (;;) {
    if (::fchmod(fd, mode) == 0) return {};
    if (errno != EINTR) return obrix::unexpected(SysError::last());
  }
}

SysResult<std::vector<DirEntry>> list_dir_at(int dir, std::string_view name) {
  auto fd = open_dir_at(dir, name);
  if (!fd) return obrix::unexpected(std::move(fd).error());
  DIR* d = ::fdopendir(fd->get());
  if (!d) return obrix::unexpected(SysError::last());
  // After fdopendir succeeds, the stream owns the descriptor and closedir closes it. Releasing
  // earlier would leak it when fdopendir fails; not releasing would close it twice.
  fd->release();
  std::vector<DirEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // has to be cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      // Saved first because closedir may overwrite errno.
      int err = errno;
      ::closedir(d);
      if (err != 0) return obrix::unexpected(SysError::os(err));
      return out;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // Entries keep the order the file system gives, which is unsorted. Some file systems report
    // DT_UNKNOWN as the type.
    out.push_back(DirEntry{std::string(n), e->d_type});
  }
}

// ---------------------------------------------------------------------------
// Reading and writing

namespace {
// Upper bound for a single read or write request; the surrounding loops carry on with whatever
// remains.
constexpr std::size_t kMaxIo = 2147483647;
}

SysResult<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Asked once per attempt, so a short write or an EINTR retry counts again, and an injected
    // failure can strike after part of the data is written. Empty data makes no call and no count.
    if (int e = host_faults::before(HostOp::Write)) return obrix::unexpected(injected(e));
    ssize_t n = ::write(fd, data.data(), std::min(data.size(), kMaxIo));
    if (n < 0) {
      if (errno == EINTR) continue;
      return obrix::unexpected(SysError::last());
    }
    // A write that makes no progress is turned into an error, since retrying could loop forever.
    if (n == 0)
      return obrix::unexpected(SysError::custom(SysError::Kind::WriteZero, "failed to write whole buffer"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<std::string> read_exact(int fd, std::size_t n) {
  std::string out(n, '\0');
  if (auto r = read_exact(fd, out.data(), n); !r) return obrix::unexpected(std::move(r).error());
  return out;
}

// Fills the whole buffer or fails. On failure the file offset may have advanced and the buffer may
// be partly filled; a length of 0 succeeds without reading.
SysResult<void> read_exact(int fd, void* data, std::size_t len) {
  auto p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < len) {
    ssize_t r = ::read(fd, p + got, std::min(len - got, kMaxIo));
    if (r < 0) {
      if (errno == EINTR) continue;
      return obrix::unexpected(SysError::last());
    }
    if (r == 0)
      return obrix::unexpected(SysError::custom(SysError::Kind::UnexpectedEof, "failed to fill whole buffer"));
    got += static_cast<std::size_t>(r);
  }
  return {};
}

// Reads from the current offset until end of file or limit bytes, whichever comes first. Hitting
// the limit is not an error, so a result of exactly limit bytes does not show whether more data
// follows.
SysResult<std::string> read_up_to(int fd, std::uint64_t limit) {
  std::string out;
  // Start from the file's own size, so a small file costs one small buffer.
  std::uint64_t chunk = 64 * 1024;
  struct stat st;
  // The extra byte lets the first read come up short when the size is right: a 100-byte file asks
  // for 101, gets 100, and the next read returns 0 and ends the loop.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) chunk = static_cast<std::uint64_t>(st.st_size) + 1;
  while (out.size() < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(limit - out.size(), chunk));
    std::size_t old = out.size();
    out.resize(old + want);
    ssize_t r = ::read(fd, out.data() + old, std::min(want, kMaxIo));
    if (r < 0) {
      // Drops the space added for this attempt, so that a retry after EINTR appends at the right
      // place.
      out.resize(old);
      if (errno == EINTR) continue;
      return obrix::unexpected(SysError::last());
    }
    out.resize(old + static_cast<std::size_t>(r));
    if (r == 0) break;
    // A full read suggests more data than expected, so the request grows. A file that reports size
    // 0 but has content starts at 1 byte, jumps to 4096 and then doubles, until the chunk has
    // reached 16 MiB.
    if (static_cast<std::size_t>(r) == want && chunk < (std::uint64_t{16} << 20)) chunk = std::max<std::uint64_t>(chunk * 2, 4096);
  }
  return out;
}

namespace {
SysError not_stable() { return SysError::invalid_data("internal QOZ file is not a stable real file"); }

// Checks that the open descriptor and the name still refer to the same regular file, by comparing
// device and inode after the open. Checking in this order catches a file that was replaced around
// the open. The descriptor is closed on failure.
SysResult<Fd> prove_stable(int dir, std::string_view name, SysResult<Fd> fd) {
  if (!fd) {
    // A link at the name is refused by the open itself (no link is followed).
    if (fd.error().is_os(ELOOP)) return obrix::unexpected(not_stable());
    return fd;
  }
  auto a = fstat_fd(fd->get());
  if (!a) return obrix::unexpected(std::move(a).error());
  auto b = stat_at(dir, name);
  if (!b) return obrix::unexpected(std::move(b).error());
  if (!S_ISREG(a->st_mode) || !S_ISREG(b->st_mode) || a->st_dev != b->st_dev || a->st_ino != b->st_ino)
    return obrix::unexpected(not_stable());
  return fd;
}
}  // namespace

SysResult<Fd> open_stable_file(int dir, std::string_view name, const OpenOptions& opts) {
  return prove_stable(dir, name, open_at(dir, name, opts));
}

// Takes raw open flags. O_NONBLOCK is neither added nor cleared here, so the caller's choice stays
// in force on the returned descriptor.
SysResult<Fd> open_stable_file(int dir, std::string_view name, int open_flags, mode_t mode) {
  auto fd = confined_open(dir, name, open_flags | O_CLOEXEC | O_NOCTTY, mode);
  return prove_stable(dir, name, std::move(fd));
}

// ---------------------------------------------------------------------------
// Stamps

PlatformFileId file_id_of(const struct stat& st) {
  return PlatformFileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Returns nothing for nodes that are not a file, directory or link, such as FIFOs, sockets and
// devices.
std::optional<FileStamp> stamp_from_stat(const struct stat& st) {
  FileStamp s;
  if (S_ISREG(st.st_mode)) s.kind = NodeKind::File;
  else if (S_ISDIR(st.st_mode)) s.kind = NodeKind::Directory;
  else if (S_ISLNK(st.st_mode)) s.kind = NodeKind::Symlink;
  else return std::nullopt;
  // What a directory's size means depends on the file system, so it is fixed at 0 and cannot make
  // two stamps differ.
  s.size = s.kind == NodeKind::Directory ? 0 : static_cast<std::uint64_t>(st.st_size);
  // Keeps the permission, setuid, setgid and sticky bits; the file type is already held in kind.
  s.mode = static_cast<std::uint32_t>(st.st_mode) & 07777;
  // Widened before the multiplication so that distant timestamps cannot overflow 64 bits. 2 s and
  // 5 ns give 2000000005, and a time before 1970 gives a negative number.
  s.mtime_ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<__int128>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.file_id = file_id_of(st);
  return s;
}

// Makes raw host bytes printable: valid sequences are copied unchanged and an invalid one becomes
// U+FFFD. The result can be longer than the input and cannot be turned back into the original
// name.
std::string lossy_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    char32_t cp;
    obrix::utf8::Utf8Error err;
    std::size_t n = obrix::utf8::decode_one(raw, pos, cp, err);
    if (n != 0) {
      out.append(raw.substr(pos, n));
      pos += n;
    } else {
      out += "\xEF\xBF\xBD";
      // At least one byte is skipped, so the loop moves on even when the decoder reports a length
      // of 0.
      pos += std::max<std::size_t>(err.length, 1);
    }
  }
  return out;
}

SnapshotError SnapshotError::io(std::string path, std::string op, SysError e) {
  SnapshotError s;
  s.kind = Kind::Io;
  s.path = std::move(path);
  s.operation = std::move(op);
  s.error = std::move(e);
  return s;
}
SnapshotError SnapshotError::host_io(std::string host_path, std::string op, SysError e) {
  SnapshotError s = io(std::move(host_path), std::move(op), std::move(e));
  s.kind = Kind::HostIo;
  return s;
}
SnapshotError SnapshotError::unsupported(std::string path) {
  SnapshotError s;
  s.kind = Kind::UnsupportedNode;
  s.path = std::move(path);
  return s;
}
// Keeps both stamps behind a shared pointer, so copies of the error share them. to_string
// dereferences that pointer for this kind, so it must be set whenever kind is Changed.
SnapshotError SnapshotError::changed(std::string path, const FileStamp& first, const FileStamp& second) {
  SnapshotError s;
  s.kind = Kind::Changed;
  s.path = std::move(path);
  s.stamps = std::make_shared<const std::pair<FileStamp, FileStamp>>(first, second);
  return s;
}
// Here path holds the raw entry name rather than a full path, and its bytes are not valid UTF-8,
// which is why to_string passes it through lossy_utf8.
SnapshotError SnapshotError::non_utf8(std::string raw_name, std::string dir_path) {
  SnapshotError s;
  s.kind = Kind::NonUtf8Entry;
  s.path = std::move(raw_name);
  s.directory = std::move(dir_path);
  return s;
}
SnapshotError SnapshotError::limit_exceeded(std::string limit, std::uint64_t observed, std::uint64_t maximum) {
  SnapshotError s;
  s.kind = Kind::LimitExceeded;
  s.limit = std::move(limit);
  s.observed = observed;
  s.maximum = maximum;
  return s;
}
SnapshotError SnapshotError::vfs(std::string text) {
  SnapshotError s;
  s.kind = Kind::Vfs;
  s.text = std::move(text);
  return s;
}
SnapshotError SnapshotError::non_portable_symlink(std::string path) {
  SnapshotError s;
  s.kind = Kind::NonPortableSymlinkTarget;
  s.path = std::move(path);
  return s;
}

// Reads only the fields that belong to the kind, so kind must be set together with them. Paths are
// made printable first because they may hold arbitrary host bytes.
std::string SnapshotError::to_string() const {
  switch (kind) {
    case Kind::Vfs: return text;
    case Kind::Io:
    case Kind::HostIo: return operation + " at " + lossy_utf8(path) + ": " + error.to_string();
    case Kind::UnsupportedNode: return "unsupported host node at " + lossy_utf8(path);
    case Kind::NonUtf8Entry: return "non-UTF-8 entry " + lossy_utf8(path) + " below " + lossy_utf8(directory);
    case Kind::NonPortableSymlinkTarget: return "symlink target at " + lossy_utf8(path) + " is not portable UTF-8";
    case Kind::NoStableIdentity: return "host did not expose a stable file identity for " + lossy_utf8(path);
    case Kind::Changed:
      return "host node changed during capture at " + lossy_utf8(path) + ": " + stamp_debug(stamps->first) +
             " -> " + stamp_debug(stamps->second);
    case Kind::LimitExceeded:
      return "snapshot " + limit + " limit exceeded: observed " + std::to_string(observed) + ", maximum " +
             std::to_string(maximum);
  }
  return {};
}

// Has three outcomes: a stamp, an empty optional when the name does not exist, and an error for
// other failures or an unsupported node. Callers must test the inner optional as well as the
// result.
SnapResult<std::optional<FileStamp>> read_stamp_at(int dir, std::string_view name) {
  auto st = stat_at(dir, name);
  if (!st) {
    if (st.error().is_not_found()) return std::optional<FileStamp>();
    return obrix::unexpected(SnapshotError::io(std::string(name), "read metadata", std::move(st).error()));
  }
  auto s = stamp_from_stat(*st);
  if (!s) return obrix::unexpected(SnapshotError::unsupported(std::string(name)));
  return std::optional<FileStamp>(*s);
}

namespace {
// Stamps the open node itself, so a rename or replacement at the name has no effect; name only
// labels the error, and op says which step failed.
SnapResult<FileStamp> stamp_of_fd(int fd, std::string_view name, const char* op) {
  auto st = fstat_fd(fd);
  if (!st) return obrix::unexpected(SnapshotError::io(std::string(name), op, std::move(st).error()));
  auto s = stamp_from_stat(*st);
  if (!s) return obrix::unexpected(SnapshotError::unsupported(std::string(name)));
  return *s;
}
}  // namespace

SnapResult<FileStamp> read_directory_stamp(int fd, std::string_view name) {
  return stamp_of_fd(fd, name, "read open-directory metadata");
}
SnapResult<FileStamp> read_open_file_stamp(int fd, std::string_view name) {
  return stamp_of_fd(fd, name, "read open-file metadata");
}

// ---------------------------------------------------------------------------
// Durability

SysResult<void> sync_file(int fd) {
  // Asked once per sync, outside the loop, so EINTR retries do not add to the count.
  if (int e = host_faults::before(HostOp::Fsync)) return obrix::unexpected(injected(e));
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return obrix::unexpected(SysError::last());
  }
}

SysResult<void> sync_directory(int dir) {
  // fsync does not work on an O_PATH descriptor, and dir may be one, so the directory is reopened
  // for reading first.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return obrix::unexpected(SysError::last());
  Fd owned(fd);
  return sync_file(fd);
}

// The order is what makes the file durable: write the data, flush the file, then flush the
// directory that holds its entry. It is dir itself that gets flushed, so name should lie directly
// inside it. A failure after the open leaves the file in place, possibly incomplete. The Fsync
// counter goes up twice on success, first for the file and then for the directory.
SysResult<void> write_durable_file(int dir, std::string_view name, std::string_view data) {
  auto fd = open_at(dir, name, OpenOptions::write_new());
  if (!fd) return obrix::unexpected(std::move(fd).error());
  if (auto w = write_all(fd->get(), data); !w) return w;
  if (auto s = sync_file(fd->get()); !s) return s;
  fd->reset();
  return sync_directory(dir);
}

// ---------------------------------------------------------------------------
// Pinning

namespace {
// Looks at the name, opens it, then looks again and compares device and inode. The first look
// rejects a wrong kind of node before it is opened, and also means the node must already exist.
// The second look detects a swap made around the open. opts is read only for files, so directories
// may pass null.
SysResult<Fd> pin_node(int dir, std::string_view name, bool want_dir, const OpenOptions* opts) {
  const char* not_real = want_dir ? "internal QOZ path is not a real directory" : "internal QOZ path is not a real file";
  const char* changed = want_dir ? "internal QOZ directory changed while it was being pinned"
                                 : "internal QOZ file changed while it was being pinned";
  auto is_kind = [&](const struct stat& st) { return want_dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode); };
  auto first = stat_at(dir, name);
  if (!first) return obrix::unexpected(std::move(first).error());
  if (!is_kind(*first)) return obrix::unexpected(SysError::invalid_data(not_real));
  auto fd = want_dir ? open_dir_at(dir, name) : open_at(dir, name, *opts);
  if (!fd) return fd;
  auto opened = fstat_fd(fd->get());
  if (!opened) return obrix::unexpected(std::move(opened).error());
  auto second = stat_at(dir, name);
  if (!second) return obrix::unexpected(std::move(second).error());
  if (!is_kind(*second) || !is_kind(*opened) || second->st_dev != opened->st_dev || second->st_ino != opened->st_ino)
    return obrix::unexpected(SysError::invalid_data(changed));
  return fd;
}
}  // namespace

SysResult<Fd> pin_directory(int dir, std::string_view name) { return pin_node(dir, name, true, nullptr); }

SysResult<Fd> pin_file(int dir, std::string_view name, const OpenOptions& opts) {
  return pin_node(dir, name, false, &opts);
}

SysResult<Fd> create_and_pin_directory(int dir, std::string_view name) {
  // An existing entry is accepted, which lets several creators race; pin_directory then fails if
  // that entry is a link or a file. The umask still applies to 0777.
  if (auto m = mkdir_at(dir, name, 0777); !m && !m.error().is_exists()) return obrix::unexpected(std::move(m).error());
  return pin_directory(dir, name);
}

// ---------------------------------------------------------------------------
// Locks

namespace {
// Without LOCK_NB in op, a lock request waits until conflicting holders let go.
SysResult<void> do_flock(int fd, int op) {
  if (::flock(fd, op) != 0) return obrix::unexpected(SysError::last());
  return {};
}
}  // namespace

// Unlocks but does not close: the descriptor is borrowed and must stay open as long as the guard.
// Resetting fd_ makes a second release harmless.
void FlockGuard::release() noexcept {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    fd_ = -1;
  }
}

// A flock belongs to the open file description. Locking again through the same or a duplicated
// descriptor converts the existing lock instead of adding one, and a single unlock drops it for
// all of them.
SysResult<FlockGuard> lock_shared(int fd) {
  if (auto r = do_flock(fd, LOCK_SH); !r) return obrix::unexpected(std::move(r).error());
  return FlockGuard(fd);
}
SysResult<FlockGuard> lock_exclusive(int fd) {
  if (auto r = do_flock(fd, LOCK_EX); !r) return obrix::unexpected(std::move(r).error());
  return FlockGuard(fd);
}
void unlock(int fd) noexcept { ::flock(fd, LOCK_UN); }

void ProcessFileLock::Guard::release() noexcept {
  // A null mutex marks a guard that holds nothing, so releasing twice is harmless.
  if (!mu_) return;
  // The file lock goes before the mutex, so the next thread in this process to get the mutex does
  // not run into this guard's flock.
  fd_.reset();  // closing the private description drops its flock
  if (exclusive_) mu_->unlock();
  else mu_->unlock_shared();
  mu_ = nullptr;
}

// Takes two locks in a fixed order: the mutex settles contention between threads sharing this
// object, then flock settles it with other processes. Both waits block, and shared or exclusive
// mode is the same for both.
SysResult<ProcessFileLock::Guard> ProcessFileLock::acquire(bool exclusive) {
  if (exclusive) mu_.lock();
  else mu_.lock_shared();
  // Filled in right after locking, so that the error returns below unlock the mutex through the
  // guard.
  Guard g;
  g.mu_ = &mu_;
  g.exclusive_ = exclusive;
  // A private open file description of the very same file, so that its
  // lock is independent of every other holder's.
  std::string self = "/proc/self/fd/" + std::to_string(file_->get());
  int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  // The by-name route is taken only if /proc/self/fd itself is missing and a directory is known.
  // With /proc present, ENOENT is reported as an error.
  if (fd < 0 && errno == ENOENT && dir_ && ::access("/proc/self/fd", F_OK) != 0) {
    // No /proc: reopen the lock file by name; the identity check below
    // proves it is the same file.
    auto by_name = open_stable_file(dir_->get(), name_, O_RDWR | O_NOCTTY);
    if (!by_name) return obrix::unexpected(std::move(by_name).error());
    fd = by_name->release();
  }
  if (fd < 0) return obrix::unexpected(SysError::last());  // guard releases the mutex
  // The guard owns the descriptor before the identity check, so a mismatch closes it and then
  // unlocks the mutex.
  g.fd_ = Fd(fd);
  auto a = fstat_fd(fd);
  auto b = fstat_fd(file_->get());
  if (!a || !b || a->st_dev != b->st_dev || a->st_ino != b->st_ino)
    return obrix::unexpected(SysError::invalid_data("workspace coordination file changed"));
  // Locked only after the identity check, so that a lock on some other file is never mistaken for
  // this one.
  if (auto r = do_flock(fd, exclusive ? LOCK_EX : LOCK_SH); !r) return obrix::unexpected(std::move(r).error());
  return g;
}

}  // namespace qoz
