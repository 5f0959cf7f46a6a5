#pragma once
// The durable, process-safe home of every TransactionRecord of one data
// directory. Each operation is one short critical section: in-process mutex,
// exclusive flock on transactions.lock, catch up with the live log, apply one
// rule, persist the new record as one flushed frame (compacting when the log
// would pass its maximum), update the cache, release.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "qoz-commit/src/host.hpp"
#include "qoz-store/src/persistent/state_log.hpp"
#include "qoz-store/src/records.hpp"

namespace qoz {

struct Reservation {
  TransactionId transaction;
  Digest base_snapshot;
};

// The limits a runtime opens its store with.
inline constexpr std::uint64_t kDefaultMaxLogSize = 268'435'456;
inline constexpr std::uint64_t kDefaultMaxRecords = 1'000'000;

class TransactionStore {
 public:
  static StoreResult<std::shared_ptr<TransactionStore>> open(const PinnedDirectory& data_dir,
                                                             std::uint64_t max_log_size, std::uint64_t max_records);
  ~TransactionStore();
  TransactionStore(const TransactionStore&) = delete;
  TransactionStore& operator=(const TransactionStore&) = delete;

  StoreResult<void> insert(const TransactionRecord& record);
  StoreResult<TransactionRecord> get(const TransactionId& id);
  StoreResult<TransactionRecord> transition(const TransactionId& id, TransactionState expected,
                                            TransactionState next);
  StoreResult<TransactionRecord> approve(const TransactionId& id, const ApprovalGrant& grant);
  // `now_unix_ms` is the caller's clock; an expired grant is stored as
  // Expired and reported as ApprovalExpired.
  StoreResult<Reservation> reserve(const TransactionId& id, std::uint64_t now_unix_ms);

  // A copy of every record, in ascending id order, after catching up with
  // the live log (recovery settles the transactions it finds here).
  StoreResult<std::vector<TransactionRecord>> records();

  std::uint64_t max_log_size() const noexcept { return max_log_size_; }
  std::uint64_t max_records() const noexcept { return max_records_; }

  // For tests and benchmarks: how many log bytes replays have read since the
  // store opened (an unchanged log reads none).
  std::uint64_t replayed_bytes() const noexcept { return replayed_bytes_.load(std::memory_order_relaxed); }

 private:
  struct Key {
    std::uint64_t dev = 0, ino = 0;
  };
  TransactionStore(PinnedDirectory dir, Fd lock, Key key, std::uint64_t max_log, std::uint64_t max_records);

  template <class T>
  struct Outcome {
    std::optional<TransactionRecord> change;
    StoreResult<T> result;
  };
  template <class T, class Rule>
  StoreResult<T> run(Rule&& rule);
  StoreResult<void> catch_up(int log_fd, ControlPosition live);

  PinnedDirectory dir_;
  Fd lock_;
  Key key_;
  std::uint64_t max_log_size_;
  std::uint64_t max_records_;

  std::shared_mutex mu_;
  bool opened_ = false;          // the open completed: the cache may be kept
  bool mutex_poisoned_ = false;  // a thread failed while holding mu_
  bool write_poisoned_ = false;  // a failed flush could not be undone
  ReplayCache cache_;
  std::atomic<std::uint64_t> replayed_bytes_{0};
};

using TransactionStoreHandle = std::shared_ptr<TransactionStore>;

inline StoreResult<TransactionStoreHandle> open_transaction_store(const PinnedDirectory& data_dir,
                                                                  std::uint64_t max_log_size,
                                                                  std::uint64_t max_records) {
  return TransactionStore::open(data_dir, max_log_size, max_records);
}

namespace store_testing {
// Drops the replay caches kept from closed stores, so that the next open
// replays its log from the start (tests that alter files behind the store).
void forget_parked_caches() noexcept;
}  // namespace store_testing

}  // namespace qoz
