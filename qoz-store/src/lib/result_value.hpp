#pragma once
// The result value a pending artifact carries, and the three codec entry
// points the artifact format uses: exact size, encode into a buffer of that
// size, decode from the start of a slice.
//
// Until the public value model is available here, a result value is held
// as its encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"

namespace qoz {

struct ResultValue {
  std::string encoding;
  friend bool operator==(const ResultValue&, const ResultValue&) = default;
};

obrix::Result<std::size_t, std::string> encoded_result_value_size(const ResultValue& value);
// Writes exactly the sized encoding; fails when the buffer is too short.
obrix::Result<std::size_t, std::string> encode_result_value(const ResultValue& value, std::uint8_t* out,
                                                            std::size_t len);
obrix::Result<ResultValue, std::string> decode_result_value(std::string_view bytes);

}  // namespace qoz
