// libFuzzer entry for the state-log record decoder: any payload is refused
// as corrupt or decodes to a record that keeps the record invariants and
// encodes back to a payload decoding to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qoz-store/src/persistent/state_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = qoz::decode_state_payload(std::string_view(reinterpret_cast<const char*>(data), size), 8);
  if (!record) {
    if (record.error().kind != qoz::StoreError::Kind::Corrupt) __builtin_trap();
    return 0;
  }
  if (qoz::record_invariant_violation(*record) != nullptr) __builtin_trap();
  auto payload = qoz::encode_state_payload(*record);
  auto again = qoz::decode_state_payload(payload, 8);
  if (!again || !(*again == *record)) __builtin_trap();
  return 0;
}
