/*
 * Reads, checks, extends and rewrites the state logs on behalf of a ReplayCache. A caller opens
 * the live log, has its header checked and replays it, which moves cache.log_end behind the last
 * good frame; only then may it append, because new frames go exactly there. When an append would
 * pass the size limit, compaction writes the cached records into the other log and switches the
 * control record to it. Writers apply the decoder's record checks, and a log is flushed before the
 * cache or the control record relies on it.
 */
#include "qoz-store/src/persistent/state_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "qoz-store/src/persistent/state_file_io.hpp"

namespace qoz {

namespace {

constexpr std::string_view kStateLogHeader{kStateLogMagic, 8};
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kWriteChunk = 1 << 20;

// Stops at the maximum instead of wrapping: a wrapped end offset would be a small number and slip
// under the log size limit.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t load_u64(const char* p) {
  std::uint64_t v = 0;
  // The cast to an unsigned byte matters where char is signed: 0x80 would otherwise widen to
  // 0xFFFFFFFFFFFFFF80 and set all the higher bits.
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
  return v;
}
std::uint32_t load_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
  return v;
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_digest(std::string& out, const Digest& d) {
  out.append(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size());
}
Digest load_digest(const char* p) {
  Digest d;
  std::memcpy(d.bytes.data(), p, 32);
  return d;
}

StoreResult<std::uint64_t> file_size(int fd) {
  auto st = fstat_fd(fd);
  if (!st) return obrix::unexpected(StoreError::io("inspect state log", st.error()));
  return static_cast<std::uint64_t>(st->st_size);
}

std::atomic<int> g_cut_back_faults{0};

// Cuts the log back to `end` and flushes the cut; false when either fails.
bool cut_back(int fd, std::uint64_t end) {
  // The load stops the countdown once the injected faults are used up. After fail_cut_backs(2),
  // two calls fail here without touching the file and the third really cuts.
  if (g_cut_back_faults.load() > 0 && g_cut_back_faults.fetch_sub(1) > 0) return false;
  if (::ftruncate(fd, static_cast<off_t>(end)) != 0) return false;
  return sync_file(fd).ok();
}

StoreResult<void> check_record(const TransactionRecord& r, std::uint64_t offset) {
  if (const char* why = record_invariant_violation(r)) return obrix::unexpected(StoreError::corrupt(offset, why));
  return {};
}

// What a frame writer checks: the invariants, and a grant window that replay
// would accept (a frame the reader refuses would make the store unreadable).
StoreResult<void> check_writable(const TransactionRecord& r, std::uint64_t offset) {
  OBRIX_TRY(check_record(r, offset));
  // Same test as in decode_state_payload: a grant issued at 500 that expires at 500 is refused
  // here, before a byte is written.
  if (r.approval && r.approval->issued_at_unix_ms >= r.approval->expires_at_unix_ms)
    return obrix::unexpected(StoreError::corrupt(offset, "invalid persisted approval window"));
  return {};
}

// A later frame of a transaction must continue the record the map holds.
const char* continuation_fault(const TransactionRecord& held, const TransactionRecord& next) {
  // Returns null when the frame may follow; otherwise the first broken rule, in this order, names
  // the fault.
  if (held.base_snapshot != next.base_snapshot) return "transaction base snapshot changed";
  if (held.artifact != next.artifact) return "transaction artifact binding changed";
  if (!can_transition(held.state, next.state)) return "invalid persisted transaction transition";
  if (held.approval == next.approval) return nullptr;
  // A grant may appear only on the step from PendingApproval to Approved. Later frames have to
  // carry the same grant, so it can be neither swapped nor dropped.
  if (!held.approval && next.approval && held.state == TransactionState::PendingApproval &&
      next.state == TransactionState::Approved)
    return nullptr;
  return "persisted approval binding changed";
}

StoreResult<void> repair_torn_tail(ReplayCache& cache, int fd, std::uint64_t at) {
  if (::ftruncate(fd, static_cast<off_t>(at)) != 0)
    return obrix::unexpected(StoreError::io("truncate torn state tail", SysError::last()));
  // Flushed before log_end is set, so the next append starts at a boundary that a crash cannot
  // take back.
  OBRIX_TRY(flush(fd, "sync repaired state tail"));
  OBRIX_TRY(seek(fd, at, "seek repaired state tail"));
  cache.log_end = at;
  return {};
}

}  // namespace

void store_testing::fail_cut_backs(int count) noexcept { g_cut_back_faults.store(count); }

StoreResult<Fd> open_state_log(int data_dir, std::uint8_t slot) {
  OpenOptions opts;
  opts.access = Access::ReadWrite;
  opts.create = true;
  auto fd = open_stable_file(data_dir, state_log_name(slot), opts);
  if (!fd) return obrix::unexpected(StoreError::io("open state log", fd.error()));
  return std::move(fd).value();
}

// Leaves a whole header behind or reports why it cannot. The descriptor must still be at offset 0,
// since the empty case writes without seeking.
StoreResult<void> check_state_log_header(int fd) {
  auto size = OBRIX_TRY(file_size(fd));
  if (size == 0) {
    OBRIX_TRY(write_bytes(fd, kStateLogHeader, "write state header"));
    OBRIX_TRY(flush(fd, "sync state header"));
    return {};
  }
  if (size < kStateLogHeaderSize) {
    OBRIX_TRY(seek(fd, 0, "seek state header"));
    auto head = read_exact(fd, size);
    if (!head) return obrix::unexpected(StoreError::io("read partial state header", head.error()));
    // One to seven bytes that match the start of the magic are a creation that was interrupted, so
    // five bytes "QOZST" are started over. Other bytes are reported as corrupt and left in place.
    if (*head != kStateLogHeader.substr(0, size)) return obrix::unexpected(StoreError::corrupt(0, "invalid state-log header"));
    if (::ftruncate(fd, 0) != 0)
      return obrix::unexpected(StoreError::io("repair partial state header", SysError::last()));
    // The read moved the offset behind the old bytes; without this seek the header would land
    // there after a gap of zero bytes.
    OBRIX_TRY(seek(fd, 0, "seek repaired state header"));
    OBRIX_TRY(write_bytes(fd, kStateLogHeader, "write repaired state header"));
    OBRIX_TRY(flush(fd, "sync repaired state header"));
    return {};
  }
  OBRIX_TRY(seek(fd, 0, "seek state header"));
  auto head = read_exact(fd, kStateLogHeaderSize);
  if (!head) return obrix::unexpected(StoreError::io("read state header", head.error()));
  if (*head != kStateLogHeader) return obrix::unexpected(StoreError::corrupt(0, "invalid state-log header"));
  return {};
}

std::string encode_state_payload(const TransactionRecord& r) {
  std::string p;
  p.reserve(kMaxFramePayload);
  put_digest(p, r.transaction);
  put_digest(p, r.base_snapshot);
  p.push_back(static_cast<char>(state_tag(r.state)));
  // Both flag bytes are written even when their field is absent. The sizes add up from 66 bytes up
  // to and including this flag, 32 for an artifact, 1 for the approval flag and 48 for a grant: 66
  // + 32 + 1 + 48 = 147.
  p.push_back(r.artifact ? 1 : 0);
  if (r.artifact) put_digest(p, *r.artifact);
  p.push_back(r.approval ? 1 : 0);
  if (r.approval) {
    put_digest(p, r.approval->principal_digest);
    put_u64(p, r.approval->issued_at_unix_ms);
    put_u64(p, r.approval->expires_at_unix_ms);
  }
  return p;
}

std::string encode_state_frame_bytes(const TransactionRecord& r) {
  auto payload = encode_state_payload(r);
  std::string f;
  // 36 is the 4-byte length plus the 32-byte checksum, so a 67-byte payload becomes a 103-byte
  // frame and the longest one, 147 bytes, becomes 183.
  f.reserve(payload.size() + 36);
  auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(n >> (8 * i)));
  f += payload;
  // Covers the payload but not the length in front of it; replay tests the length against its
  // permitted range instead.
  put_digest(f, blake3_hash(payload));
  return f;
}

StoreResult<TransactionRecord> decode_state_payload(std::string_view p, std::uint64_t at) {
  auto fail = [at](const char* why) { return obrix::unexpected(StoreError::corrupt(at, why)); };
  const auto L = p.size();
  // The legacy layout has no artifact flag: byte 65 is already the approval flag, giving 66 bytes
  // without a grant and 114 with one. No current size equals either, so the length alone tells the
  // layouts apart. The size test below also keeps the fixed reads up to byte 65 inside the
  // payload.
  bool legacy = L == 66 || L == 114;
  if (!legacy && L != 67 && L != 99 && L != 115 && L != 147) return fail("invalid transaction-record size");
  TransactionRecord r;
  r.transaction = load_digest(p.data());
  r.base_snapshot = load_digest(p.data() + 32);
  auto state = state_from_tag(static_cast<std::uint8_t>(p[64]));
  std::size_t i = 65;
  if (legacy) {
    if (!state) return fail("unknown legacy transaction state tag");
    auto flag = static_cast<std::uint8_t>(p[65]);
    if (!((flag == 1 && L == 114) || (flag == 0 && L == 66))) return fail("invalid legacy approval encoding");
    i = 66;
  } else {
    if (!state) return fail("unknown transaction state tag");
    auto af = static_cast<std::uint8_t>(p[65]);
    if (af > 1) return fail("invalid persisted artifact encoding");
    i = 66;
    if (af == 1) {
      // Stops a 67-byte payload that claims an artifact before 32 bytes are read past its end.
      if (L < 98) return fail("truncated persisted artifact identity");
      r.artifact = load_digest(p.data() + 66);
      i = 98;
    }
    auto flag = static_cast<std::uint8_t>(p[i]);
    // The flag has to agree with the bytes that are left. For 147 bytes with an artifact, i is 98
    // and 147 - 99 = 48 remain for the grant; for 115 bytes with an artifact only 16 would remain,
    // which is refused.
    bool ok = (flag == 1 && L - (i + 1) == 48) || (flag == 0 && i + 1 == L);
    if (!ok) return fail("invalid persisted approval encoding");
    i += 1;
  }
  r.state = *state;
  // In both layouts i now stands behind the last flag, so 48 bytes remain exactly when there is a
  // grant: 32 of principal, 8 of issue time and 8 of expiry.
  if (L - i == 48) {
    auto principal = load_digest(p.data() + i);
    auto issued = load_u64(p.data() + i + 32);
    auto expires = load_u64(p.data() + i + 40);
    if (issued >= expires) return fail(legacy ? "invalid legacy approval window" : "invalid persisted approval window");
    // The payload stores no transaction id for the grant, so the record's own id is supplied.
    r.approval = ApprovalGrant::make(r.transaction, principal, issued, expires);
  }
  OBRIX_TRY(check_record(r, at));
  return r;
}

StoreResult<void> replay_state_log(ReplayCache& cache, int fd, std::uint64_t max_log_size,
                                   std::uint64_t max_records, ControlPosition live) {
  // A different position means another log became live: the cached records and offset do not
  // belong to it, and replay starts again behind the header.
  if (cache.position != live) cache.reset(live);
  auto size = OBRIX_TRY(file_size(fd));
  if (size > max_log_size) return obrix::unexpected(StoreError::log_too_large(size, max_log_size));
  // Within one generation the applied part of the log does not shrink, so a file shorter than
  // log_end is damage and not a tail to repair.
  if (cache.log_end < kStateLogHeaderSize || cache.log_end > size)
    return obrix::unexpected(StoreError::corrupt(cache.log_end, "state log moved backwards"));
  OBRIX_TRY(seek(fd, cache.log_end, "seek state tail"));

  // buf holds the file bytes [buf_start, buf_start + buf.size()).
  std::string buf;
  std::uint64_t buf_start = cache.log_end;
  std::size_t used = 0;  // bytes of buf already applied
  // Makes at least `need` unapplied bytes available; false at end of file.
  auto fill = [&](std::size_t need) -> StoreResult<bool> {
    // Applied bytes are dropped only when more are needed. Erasing and appending can move the
    // buffer, so pointers into buf must be taken again after each call.
    if (buf.size() - used >= need) return true;
    buf.erase(0, used);
    buf_start += used;
    used = 0;
    std::uint64_t have_end = buf_start + buf.size();
    std::uint64_t left = size - have_end;
    // If only 30 bytes are left for a frame of 103, the frame was cut short and the caller treats
    // it as a torn tail.
    if (buf.size() + left < need) return false;
    // Reads ahead by up to 1 MiB, but not beyond the size taken at the start.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::max(kReadChunk, need)));
    auto chunk = read_exact(fd, want);
    if (!chunk) {
      if (chunk.error().kind == SysError::Kind::UnexpectedEof) return false;
      return obrix::unexpected(StoreError::io("read state frame", chunk.error()));
    }
    buf += *chunk;
    return buf.size() - used >= need;
  };

  while (cache.log_end < size) {
    const std::uint64_t at = cache.log_end;
    if (!OBRIX_TRY(fill(4))) return repair_torn_tail(cache, fd, at);
    std::uint32_t len = load_u32(buf.data() + used);
    // Tested before the length is used. A damaged, huge value would otherwise look like a frame
    // running past the end of the file, and the repair would cut off good frames behind it.
    if (len < kMinFramePayload || len > kMaxFramePayload)
      return obrix::unexpected(StoreError::corrupt(at, "invalid state-frame length"));
    const std::size_t frame = 4 + len + 32;
    if (!OBRIX_TRY(fill(frame))) return repair_torn_tail(cache, fd, at);
    std::string_view payload(buf.data() + used + 4, len);
    const char* sum = buf.data() + used + 4 + len;
    auto actual = blake3_hash(payload);
    if (std::memcmp(actual.bytes.data(), sum, 32) != 0) {
      // A frame that ends exactly at the end of the file is the one a crash
      // interrupted; anything after a bad frame means real damage.
      if (at + frame == size) return repair_torn_tail(cache, fd, at);
      // With `at` 8 and a 103-byte frame, a file of 111 bytes is cut back to 8, while one of 112
      // bytes ends up here.
      return obrix::unexpected(StoreError::corrupt(at, "state-frame checksum mismatch"));
    }
    auto rec = OBRIX_TRY(decode_state_payload(payload, at));
    auto it = cache.records.find(rec.transaction);
    if (it != cache.records.end()) {
      if (const char* why = continuation_fault(it->second, rec)) return obrix::unexpected(StoreError::corrupt(at, why));
      it->second = std::move(rec);
    } else {
      // The limit counts transactions, not frames: another frame for a known id passes even when
      // the map is full.
      if (cache.records.size() >= max_records)
        return obrix::unexpected(StoreError::too_many_records(sat_add(cache.records.size(), 1), max_records));
      cache.records.emplace(rec.transaction, std::move(rec));
    }
    used += frame;
    // Moves only after the record is in the map, so a failed replay leaves the cache at the last
    // good frame and the next replay resumes there.
    cache.log_end = at + frame;
    std::memcpy(cache.last_checksum.bytes.data(), sum, 32);
  }
  return {};
}

StoreResult<std::uint64_t> encode_state_frame(int fd, const TransactionRecord& r, std::uint64_t end,
                                              std::uint64_t max_log_size) {
  OBRIX_TRY(check_writable(r, end));
  auto frame = encode_state_frame_bytes(r);
  auto new_end = sat_add(end, frame.size());
  // Tested before anything is written, so LogTooLarge leaves the file as it was and the caller can
  // compact instead.
  if (new_end > max_log_size) return obrix::unexpected(StoreError::log_too_large(new_end, max_log_size));
  OBRIX_TRY(seek(fd, end, "seek state append"));
  OBRIX_TRY(write_bytes(fd, frame, "append state frame"));
  return new_end;
}

StoreResult<void> append_state_frame(int fd, const TransactionRecord& r, ReplayCache& cache,
                                     std::uint64_t max_log_size, bool& poisoned) {
  // Writes at the cached end, so the cache must first be caught up with the file. Putting the
  // record into cache.records is left to the caller.
  auto end = encode_state_frame(fd, r, cache.log_end, max_log_size);
  if (!end) {
    // A partly written frame must not survive to be read as a torn tail
    // that a later write could complete.
    if (end.error().kind == StoreError::Kind::Io && !cut_back(fd, cache.log_end)) poisoned = true;
    return obrix::unexpected(std::move(end).error());
  }
  auto synced = sync_file(fd);
  if (!synced) {
    // After a failed flush the kernel may have dropped the pages: the frame
    // is not trusted, so it is removed and the removal made durable.
    if (!cut_back(fd, cache.log_end)) poisoned = true;
    return obrix::unexpected(StoreError::io("sync state frame", synced.error()));
  }
  // Advanced only after the flush succeeded; until then the cache still describes the log without
  // this frame.
  cache.log_end = *end;
  auto frame = encode_state_frame_bytes(r);
  // The last 32 bytes of a frame are its checksum, kept so that a parked cache can later be
  // matched against the file.
  std::memcpy(cache.last_checksum.bytes.data(), frame.data() + frame.size() - 32, 32);
  return {};
}

StoreResult<void> compact_state_log(int data_dir, int lock_fd, ReplayCache& cache, const TransactionRecord& r,
                                    std::uint64_t max_log_size, bool& poisoned) {
  const ControlPosition old = cache.position;
  // One more step would wrap to 0, and since the higher generation wins, the old log would stay
  // live.
  if (old.generation == UINT64_MAX)
    return obrix::unexpected(StoreError::corrupt(8, "state-log control generation exhausted"));
  // Flipping the slot while adding one to the generation keeps even generations in slot 0:
  // generation 6 in slot 0 is followed by 7 in slot 1.
  const std::uint8_t other = old.slot == 0 ? 1 : 0;
  OpenOptions opts;
  opts.access = Access::ReadWrite;
  opts.create = true;
  // Drops what an earlier generation or an abandoned compaction left in the other log. The live
  // log is not touched, so a failure before the switch leaves the old state in force.
  opts.truncate = true;
  auto fd = open_stable_file(data_dir, state_log_name(other), opts);
  if (!fd) return obrix::unexpected(StoreError::io("open compacted state log", fd.error()));
  OBRIX_TRY(write_bytes(fd->get(), kStateLogHeader, "write compacted state header"));

  std::uint64_t end = kStateLogHeaderSize;
  std::string pending;
  Digest last;
  // Checks and encodes one record and collects frames into writes of about 1 MiB. `end` counts the
  // pending bytes too, so the size limit is tested before they reach the file.
  auto emit = [&](const TransactionRecord& rec) -> StoreResult<void> {
    OBRIX_TRY(check_writable(rec, end));
    auto frame = encode_state_frame_bytes(rec);
    auto new_end = sat_add(end, frame.size());
    if (new_end > max_log_size) return obrix::unexpected(StoreError::log_too_large(new_end, max_log_size));
    std::memcpy(last.bytes.data(), frame.data() + frame.size() - 32, 32);
    pending += frame;
    end = new_end;
    if (pending.size() >= kWriteChunk) {
      OBRIX_TRY(write_bytes(fd->get(), pending, "append state frame"));
      pending.clear();
    }
    return {};
  };
  bool merged = false;
  for (const auto& [id, rec] : cache.records) {
    // Puts r in its place in id order and lets it replace the held record. With ids 10, 20 and 30,
    // r = 20 gives 10, r, 30 and r = 25 gives 10, 20, r, 30; r = 40 is written after the loop.
    if (!merged && !TransactionIdLess{}(id, r.transaction)) {
      OBRIX_TRY(emit(r));
      merged = true;
      if (id == r.transaction) continue;
    }
    OBRIX_TRY(emit(rec));
  }
  if (!merged) OBRIX_TRY(emit(r));
  if (!pending.empty()) OBRIX_TRY(write_bytes(fd->get(), pending, "append state frame"));
  // The log's content and then its directory entry must be durable before the control record names
  // it; otherwise a crash could leave the live position pointing at a missing or incomplete log.
  OBRIX_TRY(flush(fd->get(), "sync compacted state log"));
  if (auto s = sync_directory(data_dir); !s)
    return obrix::unexpected(StoreError::io("sync compacted state directory", s.error()));

  const ControlPosition next{old.generation + 1, other};
  auto advanced = advance_state_control(lock_fd, old, next);
  if (!advanced) {
    // The new slot may be live in memory but not on disk: refuse to build
    // on a generation that a crash could take back.
    if (advanced.error().kind == StoreError::Kind::Io &&
        std::strcmp(advanced.error().text, "sync state control record") == 0)
      poisoned = true;
    return advanced;
  }
  // The cache changes only after the switch, so an earlier failure leaves it describing the old
  // log.
  cache.records.insert_or_assign(r.transaction, r);
  cache.log_end = end;
  cache.position = next;
  cache.last_checksum = last;
  return {};
}

}  // namespace qoz
