// libFuzzer entry for the decoding of worker frames: the prescan and the
// event decoder must accept or refuse any bytes without crashing.
//
// Built by hand with clang from the repository root, after a release build
// has generated the Unicode tables (it is not part of the regular build):
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. \
//     obrix-proto/fuzz/event_decoder_fuzz.cpp obrix-proto/src/*.cpp obrix-proto/src/wire/*.cpp \
//     obrix-types/src/*.cpp obrix-types/src/unicode/*.cpp \
//     build/release/obrix-types/generated/unicode_tables.cpp -lfmt -o event_decoder_fuzz
//   ./event_decoder_fuzz -rss_limit_mb=1024 corpus/
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto kind = obrix::prescan_event_kind(body);
  auto event = obrix::decode_child_event(body);
  if (!event.ok() && event.error().description.empty()) __builtin_trap();
  (void)kind;
  return 0;
}
