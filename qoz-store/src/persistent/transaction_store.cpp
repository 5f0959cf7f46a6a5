/*
 * Answers record queries and state changes from an in-memory map that is caught up with the live
 * log on each operation, so several processes can share one data directory. The public operations
 * hand a rule to run, which takes the mutex and the file lock, replays new frames, lets the rule
 * decide on the map and writes the record it may return before giving back the result. A full log
 * is compacted on the way. Closing a store can leave its cache in a process-wide pool, where a
 * later open of the same directory takes it if it still matches.
 */
#include "qoz-store/src/persistent/transaction_store.hpp"

#include <linux/fs.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

namespace qoz {

namespace {

// Used for the count reported in an error, where a wrap to 0 would mislead.
std::uint64_t sat_inc(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// Replay caches of stores that were closed, kept so that reopening the same
// data directory in this process reads only what other processes appended
// since. Each entry is checked against the live log before it is reused.
struct ParkedCache {
  // The directory pair finds the entry; the log fields then show whether the cache was read from
  // the file that is live now.
  std::uint64_t dir_dev = 0, dir_ino = 0;
  std::uint64_t log_dev = 0, log_ino = 0;
  std::uint32_t log_generation = 0;  // tells a reused inode number apart
  ReplayCache cache;
};

// The file system's generation number of the inode, where it keeps one.
std::optional<std::uint32_t> inode_generation(int fd) {
  int gen = 0;
  // Without this number a cache is neither parked nor reused, since the inode number of a deleted
  // log may be given to a new file.
  if (::ioctl(fd, FS_IOC_GETVERSION, &gen) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(gen);
}
constexpr std::size_t kMaxParked = 4;
std::mutex g_parked_mu;
std::deque<ParkedCache> g_parked;

// A fork while another thread parks or takes a cache would leave the child
// with the lock held by a thread it does not have: the fork waits for it.
void lock_parked() noexcept { g_parked_mu.lock(); }
void unlock_parked() noexcept { g_parked_mu.unlock(); }
// Registered during static initialisation. Parent and child both unlock after the fork, so each
// goes on with a free mutex and an intact queue.
[[maybe_unused]] const int g_parked_fork_handler = ::pthread_atfork(lock_parked, unlock_parked, unlock_parked);

std::optional<ParkedCache> take_parked(std::uint64_t dev, std::uint64_t ino) {
  std::lock_guard lk(g_parked_mu);
  for (auto it = g_parked.begin(); it != g_parked.end(); ++it) {
    if (it->dir_dev == dev && it->dir_ino == ino) {
      // The entry leaves the pool, so two stores cannot reuse one cache. An entry that turns out
      // not to fit is not put back.
      ParkedCache out = std::move(*it);
      g_parked.erase(it);
      return out;
    }
  }
  return std::nullopt;
}

void park(ParkedCache entry) {
  std::lock_guard lk(g_parked_mu);
  // Keeps one entry per directory, the newest. When a fifth directory is parked, the entry parked
  // longest ago is dropped.
  for (auto it = g_parked.begin(); it != g_parked.end(); ++it) {
    if (it->dir_dev == entry.dir_dev && it->dir_ino == entry.dir_ino) {
      g_parked.erase(it);
      break;
    }
  }
  g_parked.push_back(std::move(entry));
  while (g_parked.size() > kMaxParked) g_parked.pop_front();
}

// A parked cache still describes the live log when it belongs to the live
// generation, the log is the same file, and the frame it ended with is still
// where it was.
bool parked_cache_fits(const ParkedCache& p, int log_fd, ControlPosition live, std::uint64_t max_records) {
  // The record limit can differ between opens: a cache of 500 records is refused under a limit of
  // 100, and the log is then replayed with that limit.
  if (p.cache.position != live || p.cache.records.size() > max_records) return false;
  struct stat st;
  if (::fstat(log_fd, &st) != 0) return false;
  if (static_cast<std::uint64_t>(st.st_dev) != p.log_dev || static_cast<std::uint64_t>(st.st_ino) != p.log_ino)
    return false;
  auto gen = inode_generation(log_fd);
  if (!gen || *gen != p.log_generation) return false;
  // A longer file is fine, because catch_up replays the frames behind log_end afterwards.
  if (static_cast<std::uint64_t>(st.st_size) < p.cache.log_end) return false;
  // No frame has been applied yet, so there is no checksum to compare.
  if (p.cache.log_end == kStateLogHeaderSize) return true;
  // Keeps log_end - 32 from reaching into the header or below zero.
  if (p.cache.log_end < kStateLogHeaderSize + 32) return false;
  std::uint8_t sum[32];
  auto n = ::pread(log_fd, sum, 32, static_cast<off_t>(p.cache.log_end - 32));
  // A short read or a read error counts as no match, which costs only a full replay.
  return n == 32 && std::memcmp(sum, p.cache.last_checksum.bytes.data(), 32) == 0;
}

}  // namespace

void store_testing::forget_parked_caches() noexcept {
  std::lock_guard lk(g_parked_mu);
  g_parked.clear();
}

namespace {

// Unlocks without closing, as the store keeps the descriptor and locks it again for its next
// operation.
struct FlockRelease {
  int fd;
  ~FlockRelease() { ::flock(fd, LOCK_UN); }
};

}  // namespace

TransactionStore::TransactionStore(PinnedDirectory dir, Fd lock, Key key, std::uint64_t max_log,
                                   std::uint64_t max_records)
    : dir_(std::move(dir)), lock_(std::move(lock)), key_(key), max_log_size_(max_log), max_records_(max_records) {}

TransactionStore::~TransactionStore() {
  // After a failed open, an escaped exception or a failed cleanup of the log, the cache may not
  // match the file and is dropped. Without a directory inode there is no key to find it by.
  if (!opened_ || mutex_poisoned_ || write_poisoned_ || key_.ino == 0) return;
  try {
    // Opened only to record which file the cache came from. If another process has compacted
    // since, the position no longer equals the live one and the next open discards the cache.
    auto log = open_stable_file(dir_.fd(), state_log_name(cache_.position.slot), OpenOptions::read());
    if (!log) return;
    auto st = fstat_fd(log->get());
    auto gen = inode_generation(log->get());
    if (!st || !gen) return;
    ParkedCache p;
    p.log_generation = *gen;
    p.dir_dev = key_.dev;
    p.dir_ino = key_.ino;
    p.log_dev = static_cast<std::uint64_t>(st->st_dev);
    p.log_ino = static_cast<std::uint64_t>(st->st_ino);
    p.cache = std::move(cache_);
    park(std::move(p));
  } catch (...) {
    // Parking is an optimisation only.
  }
}

StoreResult<void> TransactionStore::catch_up(int log_fd, ControlPosition live) {
  // A changed position makes replay start over behind the header, so the count starts there too.
  // Two new frames of 103 bytes move the end from 8 to 214 and add 206.
  std::uint64_t before = cache_.position == live ? cache_.log_end : kStateLogHeaderSize;
  auto r = replay_state_log(cache_, log_fd, max_log_size_, max_records_, live);
  // Counted even when replay fails, because the frames before the fault were applied.
  if (cache_.log_end > before) replayed_bytes_.fetch_add(cache_.log_end - before, std::memory_order_relaxed);
  return r;
}

StoreResult<std::shared_ptr<TransactionStore>> TransactionStore::open(const PinnedDirectory& data_dir,
                                                                      std::uint64_t max_log_size,
                                                                      std::uint64_t max_records) {
  // The 8-byte header has to fit, so 8 is the smallest accepted limit.
  if (max_log_size <= 7) return obrix::unexpected(StoreError::log_too_large(kStateLogHeaderSize, max_log_size));
  if (max_records == 0) return obrix::unexpected(StoreError::too_many_records(1, 0));
  OpenOptions opts;
  opts.access = Access::ReadWrite;
  opts.create = true;
  auto lock = open_stable_file(data_dir.fd(), "transactions.lock", opts);
  if (!lock) return obrix::unexpected(StoreError::io("open lock file", lock.error()));
  Key key;
  // The key serves to find a parked cache; when the directory cannot be inspected, the open still
  // goes on.
  if (auto st = fstat_fd(data_dir.fd()); st) {
    key.dev = static_cast<std::uint64_t>(st->st_dev);
    key.ino = static_cast<std::uint64_t>(st->st_ino);
  }
  // The store owns the lock file from here on; the flock is released before
  // the store (and with it the descriptor) goes away on a failed open.
  std::shared_ptr<TransactionStore> store(
      new TransactionStore(data_dir, std::move(lock).value(), key, max_log_size, max_records));
  const int lock_fd = store->lock_.get();
  if (::flock(lock_fd, LOCK_EX) != 0) return obrix::unexpected(StoreError::io("acquire lock", SysError::last()));
  FlockRelease release{lock_fd};

  // The order matters: the control record tells which log is live, and its header must be whole
  // before a parked cache is compared or frames are read.
  auto pos = OBRIX_TRY(prepare_state_control(lock_fd, data_dir.fd()));
  auto log = OBRIX_TRY(open_state_log(data_dir.fd(), pos.slot));
  OBRIX_TRY(check_state_log_header(log.get()));
  // A fitting cache already holds the records up to its log_end, so the catch-up below reads only
  // the rest; otherwise it reads the whole log.
  if (auto parked = take_parked(key.dev, key.ino); parked && parked_cache_fits(*parked, log.get(), pos, max_records))
    store->cache_ = std::move(parked->cache);
  else
    store->cache_.reset(pos);
  OBRIX_TRY(store->catch_up(log.get(), pos));
  // Makes the directory entries of files created above durable before the store is handed out.
  if (auto s = sync_directory(data_dir.fd()); !s)
    return obrix::unexpected(StoreError::io("sync data directory", s.error()));
  // Set last, so that the destructor parks nothing after a failed open.
  store->opened_ = true;
  return store;
}

template <class T, class Rule>
StoreResult<T> TransactionStore::run(Rule&& rule) {
  // A flock belongs to the open file description, so two threads using the same lock_ would both
  // be granted it. The mutex separates threads, the flock separates stores and processes.
  std::unique_lock lk(mu_);
  if (mutex_poisoned_ || write_poisoned_) return obrix::unexpected(StoreError::lock_poisoned());
  // An exception escaping while the mutex is held poisons the store.
  struct PoisonOnUnwind {
    bool& flag;
    // Compares depths instead of testing for any exception, so a call made while another exception
    // is already unwinding does not poison the store: the depth is 1 at the start and still 1 on a
    // normal exit.
    int depth = std::uncaught_exceptions();
    ~PoisonOnUnwind() {
      if (std::uncaught_exceptions() > depth) flag = true;
    }
  } poison{mutex_poisoned_};
  if (::flock(lock_.get(), LOCK_EX) != 0) return obrix::unexpected(StoreError::io("acquire lock", SysError::last()));
  FlockRelease release{lock_.get()};

  // Read anew each time, because another process may have compacted and switched logs since the
  // last operation.
  auto pos = OBRIX_TRY(read_state_control(lock_.get()));
  auto log = OBRIX_TRY(open_state_log(dir_.fd(), pos.slot));
  OBRIX_TRY(check_state_log_header(log.get()));
  OBRIX_TRY(catch_up(log.get(), pos));

  Outcome<T> out = rule(static_cast<const RecordMap&>(cache_.records));
  // Queries and plain refusals end here without a write.
  if (!out.change) return std::move(out.result);
  const TransactionRecord& rec = *out.change;
  // Refused before anything is written, since replay would reject a log with too many
  // transactions. An update of a known id passes at the limit.
  if (!cache_.records.contains(rec.transaction) && cache_.records.size() >= max_records_)
    return obrix::unexpected(StoreError::too_many_records(sat_inc(cache_.records.size()), max_records_));
  auto appended = append_state_frame(log.get(), rec, cache_, max_log_size_, write_poisoned_);
  if (appended) {
    // The map follows the log: a record becomes visible only after its frame has been flushed.
    cache_.records.insert_or_assign(rec.transaction, rec);
  } else if (appended.error().kind == StoreError::Kind::LogTooLarge) {
    // Compaction already merges the record into the cache. If the compacted log is too large as
    // well, that error goes to the caller and the old log stays live.
    OBRIX_TRY(compact_state_log(dir_.fd(), lock_.get(), cache_, rec, max_log_size_, write_poisoned_));
  } else {
    return obrix::unexpected(std::move(appended).error());
  }
  return std::move(out.result);
}

StoreResult<void> TransactionStore::insert(const TransactionRecord& record) {
  // Checked before any lock is taken, so an invalid record costs no file access.
  if (const char* why = record_invariant_violation(record)) return obrix::unexpected(StoreError::corrupt(0, why));
  return run<void>([&](const RecordMap& m) -> Outcome<void> {
    if (m.contains(record.transaction)) return {std::nullopt, obrix::unexpected(StoreError::duplicate(record.transaction))};
    return {record, {}};
  });
}

StoreResult<TransactionRecord> TransactionStore::get(const TransactionId& id) {
  return run<TransactionRecord>([&](const RecordMap& m) -> Outcome<TransactionRecord> {
    auto it = m.find(id);
    if (it == m.end()) return {std::nullopt, obrix::unexpected(StoreError::unknown(id))};
    return {std::nullopt, it->second};
  });
}

StoreResult<std::vector<TransactionRecord>> TransactionStore::records() {
  return run<std::vector<TransactionRecord>>([&](const RecordMap& m) -> Outcome<std::vector<TransactionRecord>> {
    std::vector<TransactionRecord> all;
    all.reserve(m.size());
    // The result is in id order, as the map is.
    for (const auto& [id, r] : m) all.push_back(r);
    return {std::nullopt, std::move(all)};
  });
}

StoreResult<TransactionRecord> TransactionStore::transition(const TransactionId& id, TransactionState expected,
                                                            TransactionState next) {
  return run<TransactionRecord>([&](const RecordMap& m) -> Outcome<TransactionRecord> {
    auto it = m.find(id);
    if (it == m.end()) return {std::nullopt, obrix::unexpected(StoreError::unknown(id))};
    auto actual = it->second.state;
    // The caller names the state it last saw. Of two callers moving a record from the same state
    // to a different one, the second finds the new state and gets a conflict.
    if (actual != expected) return {std::nullopt, obrix::unexpected(StoreError::state_conflict(id, expected, actual))};
    if (!can_transition(actual, next)) return {std::nullopt, obrix::unexpected(StoreError::invalid_transition(actual, next))};
    TransactionRecord r = it->second;
    r.state = next;
    // One copy goes to the log and the other to the caller, who receives it only if the write
    // succeeds.
    return {r, r};
  });
}

StoreResult<TransactionRecord> TransactionStore::approve(const TransactionId& id, const ApprovalGrant& grant) {
  return run<TransactionRecord>([&](const RecordMap& m) -> Outcome<TransactionRecord> {
    auto it = m.find(id);
    if (it == m.end()) return {std::nullopt, obrix::unexpected(StoreError::unknown(id))};
    auto actual = it->second.state;
    if (actual != TransactionState::PendingApproval)
      return {std::nullopt, obrix::unexpected(StoreError::state_conflict(id, TransactionState::PendingApproval, actual))};
    TransactionRecord r = it->second;
    // Held exactly as a replay will read it back: the digest follows from
    // the stored fields.
    r.approval = ApprovalGrant::make(grant.transaction, grant.principal_digest, grant.issued_at_unix_ms,
                                     grant.expires_at_unix_ms);
    r.state = TransactionState::Approved;
    return {r, r};
  });
}

StoreResult<Reservation> TransactionStore::reserve(const TransactionId& id, std::uint64_t now_unix_ms) {
  return run<Reservation>([&](const RecordMap& m) -> Outcome<Reservation> {
    auto it = m.find(id);
    if (it == m.end()) return {std::nullopt, obrix::unexpected(StoreError::unknown(id))};
    const TransactionRecord& held = it->second;
    TransactionRecord r = held;
    Reservation res{held.transaction, held.base_snapshot};
    switch (held.state) {
      // This state needs no grant, so there is no expiry to test.
      case TransactionState::AutoApproved:
        r.state = TransactionState::Reserved;
        return {r, res};
      case TransactionState::Approved:
        if (!held.approval) return {std::nullopt, obrix::unexpected(StoreError::missing_grant(id))};
        // The expiry moment itself is too late: a grant that expires at 1000 can be reserved at
        // 999 but not at 1000.
        if (held.approval->expires_at_unix_ms <= now_unix_ms) {
          r.state = TransactionState::Expired;
          // Returns a change together with an error: Expired is written first, then the caller is
          // told. If the write fails, its error is returned instead.
          return {r, obrix::unexpected(StoreError::approval_expired(id, held.approval->expires_at_unix_ms, now_unix_ms))};
        }
        r.state = TransactionState::Reserved;
        return {r, res};
      default:
        // A record that is already Reserved also lands here, so a second reservation of the same
        // transaction is refused.
        return {std::nullopt, obrix::unexpected(StoreError::not_reservable(id, held.state))};
    }
  });
}

}  // namespace qoz
