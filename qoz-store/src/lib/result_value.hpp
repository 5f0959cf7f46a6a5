#pragma once
// The compact binary encoding of a run's result value inside a pending
// artifact: variant number, then the variant's fields in order, with varint
// lengths and counts, zigzag integers and little-endian floats. Three entry
// points: exact size, encode into a buffer of that size, decode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/object.hpp"
#include "obrix-types/src/result.hpp"

namespace qoz {

using ResultValue = obrix::ObrixObject;

// Deepest nesting the codec writes or reads (a stored result has passed the
// 200-level projection check, so real values stay far below it). A crafted
// artifact nesting deeper is refused instead of exhausting the stack.
inline constexpr std::size_t kMaxResultValueDepth = 512;

obrix::Result<std::size_t, std::string> encoded_result_value_size(const ResultValue& value);
// Writes the encoding from `out`; fails with "buffer full" when it does not
// fit. Returns the number of bytes written.
obrix::Result<std::size_t, std::string> encode_result_value(const ResultValue& value, std::uint8_t* out,
                                                            std::size_t len);
// Decodes one value from the start of `bytes` (trailing bytes are ignored).
obrix::Result<ResultValue, std::string> decode_result_value(std::string_view bytes);

}  // namespace qoz
