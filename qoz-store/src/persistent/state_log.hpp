#pragma once
// The two state logs: an 8-byte header "QOZST001" and checksummed state
// frames, one per record change. Replay folds frames into an in-memory cache
// incrementally; compaction rewrites every record into the other log and
// switches the control generation.
//
// Everything here runs under the store's exclusive lock.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "qoz-commit/src/host.hpp"
#include "qoz-store/src/persistent/control.hpp"
#include "qoz-store/src/records.hpp"

namespace qoz {

inline constexpr std::uint32_t kMinFramePayload = 66;
inline constexpr std::uint32_t kMaxFramePayload = 147;

// Bytewise order of ids, decided on the first eight bytes almost always.
struct TransactionIdLess {
  bool operator()(const TransactionId& a, const TransactionId& b) const noexcept {
    std::uint64_t x, y;
    std::memcpy(&x, a.bytes.data(), 8);
    std::memcpy(&y, b.bytes.data(), 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    return std::memcmp(a.bytes.data() + 8, b.bytes.data() + 8, 24) < 0;
  }
};

using RecordMap = std::map<TransactionId, TransactionRecord, TransactionIdLess>;

// The in-memory result of the last replay of the live log.
struct ReplayCache {
  RecordMap records;
  std::uint64_t log_end = kStateLogHeaderSize;  // just past the last applied frame
  ControlPosition position;                     // the generation the cache belongs to
  Digest last_checksum;                         // checksum of the frame ending at log_end

  void reset(ControlPosition pos) {
    records.clear();
    log_end = kStateLogHeaderSize;
    position = pos;
    last_checksum = Digest{};
  }
};

StoreResult<Fd> open_state_log(int data_dir, std::uint8_t slot);
StoreResult<void> check_state_log_header(int log_fd);

// Brings the cache up to the end of the live log, repairing a torn tail.
StoreResult<void> replay_state_log(ReplayCache& cache, int log_fd, std::uint64_t max_log_size,
                                   std::uint64_t max_records, ControlPosition live);

// The current payload layout of a record (67, 99, 115 or 147 bytes).
std::string encode_state_payload(const TransactionRecord& r);
// Decodes and validates one payload; errors are Corrupt at `frame_offset`.
StoreResult<TransactionRecord> decode_state_payload(std::string_view payload, std::uint64_t frame_offset);
// A whole frame: length, payload, checksum.
std::string encode_state_frame_bytes(const TransactionRecord& r);

// Validates the record and writes its frame at `end`; returns the new end.
StoreResult<std::uint64_t> encode_state_frame(int log_fd, const TransactionRecord& r, std::uint64_t end,
                                              std::uint64_t max_log_size);

// Writes a frame at the cached end and flushes it. A frame whose write or
// flush fails is cut off again and the cut flushed, so it can never be
// replayed later; when that cleanup fails too, `poisoned` is set and the
// store must refuse further work until it is reopened.
StoreResult<void> append_state_frame(int log_fd, const TransactionRecord& r, ReplayCache& cache,
                                     std::uint64_t max_log_size, bool& poisoned);

// Rewrites every record, with `r` merged in, into the other log, flushes it,
// syncs the data directory and advances the control generation. On success
// the cache holds `r` and belongs to the new generation. A failed flush of
// the new control slot sets `poisoned`.
StoreResult<void> compact_state_log(int data_dir, int lock_fd, ReplayCache& cache, const TransactionRecord& r,
                                    std::uint64_t max_log_size, bool& poisoned);

namespace store_testing {
// Makes the next `count` cut-backs of an unflushed frame fail, as a failing
// disk would (fault injection for tests).
void fail_cut_backs(int count) noexcept;
}  // namespace store_testing

}  // namespace qoz
