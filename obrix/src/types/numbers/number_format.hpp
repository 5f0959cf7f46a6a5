#pragma once
// The number formatters behind format(): integers (int_format.cpp) and
// floats (float_format.cpp), and the float repr. Every formatter builds the
// sign and the digits of the magnitude and hands them to `assemble_number`,
// which applies grouping, zero padding and alignment. Callers have already
// refused every option the value's type does not allow (format/fstring.cpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/format/format_spec.hpp"
#include "obrix/src/types/repr.hpp"

namespace obrix {

class BigInt;

// Python's repr of a float: shortest round-trip digits, fixed notation for
// decimal exponents -4 to 15, "1.0" for whole numbers, "inf", "nan".
void append_float_repr(std::string& out, double d);

// Pads `text` (its width counted in characters) to the spec's width with
// its fill: `align` Left, Right or Center (AfterSign leaves it unchanged).
void pad_to_width(std::string_view text, std::uint64_t width, FormatAlign align, char32_t fill, TextOut& out);

// Joins sign, prefix and digits (ASCII) under the spec's width, alignment,
// fill and grouping. `radix_groups`: the digits are b/o/x/X digits, grouped
// in fours as a whole.
void assemble_number(std::string_view sign, std::string_view prefix, std::string_view digits,
                     const FormatSpec& spec, bool radix_groups, TextOut& out);

// The sign text of a number: "-" when negative, else by the spec's sign.
std::string_view sign_text(bool negative, const FormatSpec& spec) noexcept;

// A 64-bit integer under the types b c d n o x X and none (`value_type` names
// the value in messages).
Result<void, ExecError> format_i64(std::int64_t v, const FormatSpec& spec, TextOut& out);
// A big integer under any type.
Result<void, ExecError> format_big_int(const BigInt& v, std::string_view value_type, const FormatSpec& spec,
                                       TextOut& out);
// A double under the types e E f F g G n % and none.
Result<void, ExecError> format_double(double v, const FormatSpec& spec, TextOut& out);

}  // namespace obrix
