/*
 * Keeps one locked file per process that lists, as hex digests, the contents a sweep must not
 * remove, and reads the files other processes left. Publishing creates the file under a random
 * name, takes an exclusive flock and rewrites the text on each call. Collecting asks for a shared
 * lock on each file, and the answer tells a live owner from an ended one. The lock lasts only as
 * long as the descriptor in file_, which therefore stays open between calls.
 */
#include "qoz-runtime/src/preview_holds.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "qoz-obrix/src/worker.hpp"
#include "qoz-store/src/lib/blob_store.hpp"

namespace qoz {

namespace {

constexpr std::string_view kHoldsDir = "holds";
constexpr std::uint64_t kMaxHoldBytes = 64ull << 20;

std::string random_name() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    unsigned v = rd();
    for (int k = 0; k < 8; ++k, v >>= 4) out.push_back(kHex[v & 15]);
  }
  return out + ".hold";
}

// Gives 0 or the errno. With LOCK_NB a lock held elsewhere returns at once as EWOULDBLOCK instead
// of stalling the caller; only an interrupted call is retried.
int try_flock(int fd, int op) {
  int r;
  while ((r = ::flock(fd, op | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return r == 0 ? 0 : errno;
}

}  // namespace

PreviewHolds::~PreviewHolds() {
  // A forked child shares the parent's open file and its lock: the file is
  // the parent's to remove.
  if (file_.get() < 0 || generation_ != fork_generation()) return;
  (void)unlink_at(dir_.get(), name_);
}

SysResult<void> PreviewHolds::publish(const PinnedDirectory& data,
                                      const std::function<std::set<Digest>()>& held) {
  std::lock_guard lock(mu_);
  const std::set<Digest> contents = held();
  if (file_.get() >= 0 && generation_ != fork_generation()) {
    // Inherited from the parent: this process starts its own file.
    file_.reset();
    dir_.reset();
  }
  if (file_.get() < 0) {
    // Nothing to hold and no file yet, so none is made. Once a file exists an empty set goes on to
    // truncate it, which releases the digests it named.
    if (contents.empty()) return {};
    auto dir = pin_store_directory(data.fd(), kHoldsDir);
    if (!dir) return obrix::unexpected(std::move(dir).error());
    std::string name = random_name();
    auto f = open_stable_file(dir->get(), name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (!f) return obrix::unexpected(std::move(f).error());
    if (int e = try_flock(f->get(), LOCK_EX); e != 0) {
      (void)unlink_at(dir->get(), name);
      return obrix::unexpected(SysError::os(e));
    }
    // The members are set only once the lock is held, so an earlier failure leaves file_ unset and
    // the next call starts again with a new name.
    dir_ = std::move(dir).value();
    file_ = std::move(f).value();
    name_ = std::move(name);
    generation_ = fork_generation();
  }
  std::string text;
  text.reserve(contents.size() * 65);
  for (const auto& d : contents) {
    text += d.hex();
    text.push_back('\n');
  }
  if (::ftruncate(file_.get(), 0) != 0 || ::lseek(file_.get(), 0, SEEK_SET) != 0)
    return obrix::unexpected(SysError::last());
  return write_all(file_.get(), text);
}

bool add_held_contents(const PinnedDirectory& data, std::set<Digest>& live) {
  auto dir = open_dir_at(data.fd(), kHoldsDir);
  if (!dir) return dir.error().is_not_found();
  auto entries = list_dir_at(dir->get(), ".");
  if (!entries) return false;
  for (const auto& e : *entries) {
    auto f = open_stable_file(dir->get(), e.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!f) {
      if (f.error().is_not_found()) continue;
      return false;
    }
    // A flock belongs to the open file and not to the process, so this process's own hold file
    // also answers busy here and its digests are added.
    int busy = try_flock(f->get(), LOCK_SH);
    if (busy == 0) {
      // No runtime holds it: its owner has ended.
      (void)unlink_at(dir->get(), e.name);
      continue;
    }
    if (busy != EWOULDBLOCK) return false;
    auto text = read_up_to(f->get(), kMaxHoldBytes);
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      // A line without its newline makes the whole call fail, so a cut-off list is not taken for a
      // complete one.
      if (nl == std::string_view::npos) return false;
      auto d = Digest::from_hex(rest.substr(0, nl));
      if (!d) return false;
      live.insert(*d);
      rest.remove_prefix(nl + 1);
    }
  }
  return true;
}

}  // namespace qoz
