#include "qoz-store/src/lib/result_value.hpp"

#include <cstring>

namespace qoz {

obrix::Result<std::size_t, std::string> encoded_result_value_size(const ResultValue& value) {
  return value.encoding.size();
}

obrix::Result<std::size_t, std::string> encode_result_value(const ResultValue& value, std::uint8_t* out,
                                                            std::size_t len) {
  if (len < value.encoding.size()) return obrix::unexpected(std::string("buffer full"));
  std::memcpy(out, value.encoding.data(), value.encoding.size());
  return value.encoding.size();
}

obrix::Result<ResultValue, std::string> decode_result_value(std::string_view bytes) {
  if (bytes.empty()) return obrix::unexpected(std::string("unexpected end of input"));
  return ResultValue{std::string(bytes)};
}

}  // namespace qoz
