#pragma once
// The format-spec mini-language of Python 3.14 (the text after the colon of
// a replacement field), parsed into a record. The compiler parses constant
// f-string specs ahead of time and packs them into one integer; the
// formatter parses specs built at run time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"

namespace obrix {

enum class FormatGrouping : std::uint8_t { Comma = 0, Underscore = 1, None = 2 };
enum class FormatSign : std::uint8_t { Plus = 0, Minus = 1, Space = 2, None = 3 };
enum class FormatAlign : std::uint8_t { Left = 0, Right = 1, Center = 2, AfterSign = 3, None = 4 };
// b c d e E f F g G n o s x X %, then None.
enum class FormatType : std::uint8_t { b, c, d, e, E, f, F, g, G, n, o, s, x, X, Percent, None };

struct FormatSpec {
  std::optional<std::uint64_t> precision;
  std::uint64_t width = 0;
  char32_t fill = U' ';
  bool alternate = false;
  bool no_negative_zero = false;
  bool zero_pad = false;
  FormatGrouping grouping = FormatGrouping::None;
  FormatGrouping fraction_grouping = FormatGrouping::None;
  FormatSign sign = FormatSign::None;
  FormatAlign align = FormatAlign::None;
  FormatType format_type = FormatType::None;
  bool operator==(const FormatSpec&) const = default;
};

struct FormatSpecError {
  enum class Kind : std::uint8_t { Invalid, Overflow, MissingPrecision, UnknownCode, Message };
  Kind kind = Kind::Invalid;
  std::string text;  // Invalid/Overflow: the spec; UnknownCode: the character; Message: the message
};

Result<FormatSpec, FormatSpecError> parse_format_spec(std::string_view spec);

std::string display_format_spec_error(const FormatSpecError& e);

// The packed form of a constant spec (fill, alignment, sign, zero flag,
// width, precision, type, grouping, alternate flag in one 64-bit word), or
// nothing when the spec does not fit it (a `z` flag, a grouping after the
// precision, a fill of 256 or above, a width of 2^20 or above, a precision
// above 2,097,150).
std::optional<std::uint64_t> pack_format_spec(const FormatSpec& spec);

}  // namespace obrix
