// libFuzzer entry for the decoding of worker frames: the prescan and the
// event decoder accept or refuse any bytes without crashing, and an event
// that decodes encodes to bytes that decode to an event encoding the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/frame.hpp"

namespace {

std::string encode(const obrix::ChildEvent& e) {
  std::string out(obrix::child_event_encoded_len(e), '\0');
  obrix::wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  obrix::encode_child_event(e, w);
  if (!w.full()) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto kind = obrix::prescan_event_kind(body);
  auto event = obrix::decode_child_event(body);
  (void)kind;
  if (!event.ok()) {
    if (event.error().description.empty()) __builtin_trap();
    return 0;
  }
  auto first = encode(*event);
  auto again = obrix::decode_child_event(first);
  if (!again.ok() || again->kind_field() != event->kind_field() || encode(*again) != first) __builtin_trap();
  return 0;
}
