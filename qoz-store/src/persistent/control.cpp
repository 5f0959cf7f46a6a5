/*
 * Records the current generation and slot in a small file: an 8-byte magic, then two checksummed
 * slots. Even generations live in slot 0 and odd ones in slot 1, so an advance overwrites the
 * older slot and a write cut short leaves the live record in place. Reading takes the newer valid
 * slot. prepare_state_control finishes or repairs an interrupted set-up, and goes back to
 * generation 0 only while neither log holds frames. advance_state_control expects the caller to
 * hold the lock exclusively.
 */
#include "qoz-store/src/persistent/control.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "qoz-commit/src/host.hpp"
#include "qoz-store/src/persistent/state_file_io.hpp"

namespace qoz {

namespace {

constexpr std::string_view kControlHeader{kControlMagic, 8};

// The duplicate can be closed without closing the lock's descriptor, but the two share one file
// offset, so the code here seeks before it reads or writes.
StoreResult<Fd> clone_control(int lock_fd) {
  auto d = dup_fd(lock_fd);
  if (!d) return obrix::unexpected(StoreError::io("clone state control file", d.error()));
  return std::move(d).value();
}

StoreResult<std::uint64_t> control_size(int fd) {
  auto st = fstat_fd(fd);
  if (!st) return obrix::unexpected(StoreError::io("inspect state control file", st.error()));
  return static_cast<std::uint64_t>(st->st_size);
}

StoreResult<std::string> read_n(int fd, std::size_t n, const char* op) {
  auto r = read_exact(fd, n);
  if (!r) return obrix::unexpected(StoreError::io(op, r.error()));
  return std::move(r).value();
}

struct SlotRead {
  bool valid = false;
  std::uint64_t generation = 0;
};

// The checksum covers the first 9 bytes: the generation, low byte first, and the slot index. A
// mismatch yields an invalid slot and no error, since an unfinished write looks like that; a
// matching checksum over the wrong index or parity is corruption. Generation 6 belongs in slot 0,
// 7 in slot 1.
StoreResult<SlotRead> read_slot(int fd, std::uint8_t index) {
  std::uint64_t offset = 8 + kControlSlotSize * index;
  OBRIX_TRY(seek(fd, offset, "seek state control slot"));
  auto bytes = OBRIX_TRY(read_n(fd, kControlSlotSize, "read state control slot"));
  auto sum = blake3_hash(bytes.data(), 9);
  if (std::memcmp(sum.bytes.data(), bytes.data() + 9, 32) != 0) return SlotRead{};
  std::uint64_t gen = 0;
  for (int i = 0; i < 8; ++i) gen |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  if (static_cast<std::uint8_t>(bytes[8]) != index)
    return obrix::unexpected(StoreError::corrupt(offset, "invalid state-control slot"));
  if ((gen & 1u) != index)
    return obrix::unexpected(StoreError::corrupt(offset, "state-control generation is in the wrong slot"));
  return SlotRead{true, gen};
}

// True when neither log holds more than its header.
StoreResult<bool> logs_hold_no_frames(int data_dir) {
  for (std::uint8_t slot = 0; slot < 2; ++slot) {
    auto st = stat_at(data_dir, state_log_name(slot));
    if (!st) {
      // A log not yet created counts as empty, while anything other than a regular file counts as
      // holding frames, which keeps the caller from resetting.
      if (st.error().is_not_found()) continue;
      return obrix::unexpected(StoreError::io("inspect state log", st.error()));
    }
    if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kStateLogHeaderSize) return false;
  }
  return true;
}

}  // namespace

const char* state_log_name(std::uint8_t slot) noexcept {
  return slot == 0 ? "transactions.qoz" : "transactions.alt.qoz";
}

std::string encode_control_slot(std::uint64_t generation, std::uint8_t slot) {
  std::string out(kControlSlotSize, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(generation >> (8 * i));
  out[8] = static_cast<char>(slot);
  auto sum = blake3_hash(out.data(), 9);
  std::memcpy(out.data() + 9, sum.bytes.data(), 32);
  return out;
}

StoreResult<ControlPosition> read_state_control(int lock_fd) {
  auto fd = OBRIX_TRY(clone_control(lock_fd));
  auto size = OBRIX_TRY(control_size(fd.get()));
  if (size != kControlFileSize) return obrix::unexpected(StoreError::corrupt(0, "invalid state-control file length"));
  OBRIX_TRY(seek(fd.get(), 0, "seek state control header"));
  auto magic = OBRIX_TRY(read_n(fd.get(), 8, "read state control header"));
  if (magic != kControlHeader) return obrix::unexpected(StoreError::corrupt(0, "invalid state-control header"));
  auto s0 = OBRIX_TRY(read_slot(fd.get(), 0));
  auto s1 = OBRIX_TRY(read_slot(fd.get(), 1));
  if (!s0.valid && !s1.valid) return obrix::unexpected(StoreError::corrupt(8, "state-control file has no valid slot"));
  // Slots are written in turn, so two valid ones must be neighbours: 4 and 5 pass, 4 and 7 do not.
  // The UINT64_MAX test keeps lo + 1 from wrapping to 0.
  if (s0.valid && s1.valid) {
    auto lo = std::min(s0.generation, s1.generation), hi = std::max(s0.generation, s1.generation);
    auto next = lo == UINT64_MAX ? lo : lo + 1;
    if (next != hi) return obrix::unexpected(StoreError::corrupt(8, "state-control generations are not consecutive"));
  }
  if (s0.valid && (!s1.valid || s0.generation > s1.generation)) return ControlPosition{s0.generation, 0};
  return ControlPosition{s1.generation, 1};
}

// Restarts at generation 0, so callers first make sure the logs hold no frames. The zeroed second
// slot fails its checksum, which leaves slot 0 live until the first advance.
StoreResult<void> reset_state_control(int control_fd) {
  if (::ftruncate(control_fd, 0) != 0)
    return obrix::unexpected(StoreError::io("reset state control file", SysError::last()));
  OBRIX_TRY(seek(control_fd, 0, "seek initial state control"));
  OBRIX_TRY(write_bytes(control_fd, kControlHeader, "write state control header"));
  OBRIX_TRY(write_bytes(control_fd, encode_control_slot(0, 0), "write state control record"));
  OBRIX_TRY(write_bytes(control_fd, std::string(kControlSlotSize, '\0'), "clear alternate state control slot"));
  OBRIX_TRY(flush(control_fd, "sync initial state control slots"));
  return {};
}

StoreResult<void> advance_state_control(int lock_fd, ControlPosition old, ControlPosition next) {
  // From generation 4 in slot 0, only generation 5 in slot 1 is accepted.
  bool follows = old.generation != UINT64_MAX && next.generation == old.generation + 1 && old.slot < 2 &&
                 next.slot == 1 - old.slot;
  if (!follows) return obrix::unexpected(StoreError::corrupt(8, "invalid state-control append"));
  // Reads the file again so that a stale position from the caller cannot overwrite the live slot.
  auto live = OBRIX_TRY(read_state_control(lock_fd));
  if (live != old) return obrix::unexpected(StoreError::corrupt(8, "state-control changed while exclusively locked"));
  auto fd = OBRIX_TRY(clone_control(lock_fd));
  OBRIX_TRY(seek(fd.get(), 8 + kControlSlotSize * next.slot, "seek next state control slot"));
  OBRIX_TRY(write_bytes(fd.get(), encode_control_slot(next.generation, next.slot), "write state control record"));
  OBRIX_TRY(flush(fd.get(), "sync state control record"));
  return {};
}

StoreResult<ControlPosition> prepare_state_control(int lock_fd, int data_dir) {
  auto fd = OBRIX_TRY(clone_control(lock_fd));
  auto size = OBRIX_TRY(control_size(fd.get()));
  // Too short for the magic. An empty file matches the empty prefix and counts as new; a longer
  // start must agree with the magic as far as it goes.
  if (size < 8) {
    OBRIX_TRY(seek(fd.get(), 0, "seek state control header"));
    auto head = OBRIX_TRY(read_n(fd.get(), size, "read partial state control header"));
    if (head != kControlHeader.substr(0, size)) return obrix::unexpected(StoreError::corrupt(0, "invalid state-control header"));
    if (!OBRIX_TRY(logs_hold_no_frames(data_dir)))
      return obrix::unexpected(StoreError::corrupt(0, "invalid state-control file length"));
    OBRIX_TRY(reset_state_control(fd.get()));
    return read_state_control(lock_fd);
  }
  OBRIX_TRY(seek(fd.get(), 0, "seek state control header"));
  auto magic = OBRIX_TRY(read_n(fd.get(), 8, "read state control header"));
  if (magic != kControlHeader) return obrix::unexpected(StoreError::corrupt(0, "invalid state-control header"));
  if (size != kControlFileSize) {
    // Cuts extra bytes or extends with zeros, so a half-written slot gets its full length and is
    // then judged by its checksum.
    if (::ftruncate(fd.get(), static_cast<off_t>(kControlFileSize)) != 0)
      return obrix::unexpected(StoreError::io("repair state control length", SysError::last()));
    OBRIX_TRY(flush(fd.get(), "sync repaired state control length"));
  }
  auto pos = read_state_control(lock_fd);
  if (pos.ok()) return pos;
  const auto& err = pos.error();
  // size is the length before the repair, so a reset is considered only for a file that was short.
  // The test compares the message text: changing that string in read_state_control means changing
  // it here too.
  bool never_initialised = size < kControlFileSize && err.kind == StoreError::Kind::Corrupt &&
                           std::strcmp(err.text, "state-control file has no valid slot") == 0;
  if (!never_initialised) return pos;
  // With frames in a log, the read error is returned and the control file is not reset.
  if (!OBRIX_TRY(logs_hold_no_frames(data_dir))) return pos;
  OBRIX_TRY(reset_state_control(fd.get()));
  return read_state_control(lock_fd);
}

}  // namespace qoz
