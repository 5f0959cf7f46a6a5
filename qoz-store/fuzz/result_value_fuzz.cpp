// libFuzzer entry for the stored result-value codec: any bytes are refused
// with a reason or decode to a value that encodes to bytes decoding to an
// equal encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qoz-store/src/lib/result_value.hpp"

namespace {

std::string encode(const qoz::ResultValue& v) {
  auto size = qoz::encoded_result_value_size(v);
  if (!size) __builtin_trap();
  std::string out(*size, '\0');
  auto written = qoz::encode_result_value(v, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  if (!written || *written != out.size()) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = qoz::decode_result_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) {
    if (value.error().empty()) __builtin_trap();
    return 0;
  }
  auto first = encode(*value);
  auto again = qoz::decode_result_value(first);
  if (!again || encode(*again) != first) __builtin_trap();
  return 0;
}
