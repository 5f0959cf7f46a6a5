#pragma once
// The state-control record inside transactions.lock: a magic and two
// checksummed slots whose higher valid generation names the live state log
// (even generations in slot 0 select transactions.qoz, odd ones in slot 1
// select transactions.alt.qoz). Switching logs is one 41-byte slot write.
//
// Everything here runs under the store's exclusive lock and works on its own
// duplicate of the lock file's descriptor, so the locked descriptor is never
// moved or closed.
#include <cstdint>
#include <string>

#include "qoz-store/src/records.hpp"

namespace qoz {

inline constexpr std::uint64_t kControlFileSize = 90;
inline constexpr std::uint64_t kControlSlotSize = 41;
inline constexpr char kControlMagic[] = "QOZCT001";
inline constexpr char kStateLogMagic[] = "QOZST001";
inline constexpr std::uint64_t kStateLogHeaderSize = 8;

struct ControlPosition {
  std::uint64_t generation = 0;
  std::uint8_t slot = 0;
  friend bool operator==(const ControlPosition&, const ControlPosition&) = default;
};

// "transactions.qoz" for slot 0, "transactions.alt.qoz" for slot 1.
const char* state_log_name(std::uint8_t slot) noexcept;

// The 41 bytes of a slot holding `generation` with index `slot`.
std::string encode_control_slot(std::uint64_t generation, std::uint8_t slot);

StoreResult<ControlPosition> read_state_control(int lock_fd);
// Rewrites the whole file to generation 0 in slot 0 and flushes it.
StoreResult<void> reset_state_control(int control_fd);
// Makes `next` live by writing its slot; `next` must follow `old` and the
// control record must still hold `old`.
StoreResult<void> advance_state_control(int lock_fd, ControlPosition old, ControlPosition next);

// Open-time check of the control file: creates a new one, repairs its length
// and finds the live position. A missing or unreadable record is replaced by
// a fresh one only while neither state log holds any frame; otherwise the
// damage is reported, so newer history is never hidden behind generation 0.
StoreResult<ControlPosition> prepare_state_control(int lock_fd, int data_dir);

}  // namespace qoz
