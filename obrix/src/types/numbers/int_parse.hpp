#pragma once
// Text to number: the grammars of int(text, base) and float(text), the
// conversion-digit limit, and the exact conversion of a float to an int.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// int() of a str: the text and the base (0 or 2..36, already checked).
// Texts of more than kIntMaxStrDigits digits are refused unless the base
// is a power of two.
// Small results are `Int`, larger ones a new heap big integer.
Result<Value, ExecError> parse_int_literal(std::string_view text, int base, Heap& heap);
// int() of a bytes value: the same grammar after ASCII white space is
// stripped; the message shows the bytes repr.
Result<Value, ExecError> parse_int_bytes_literal(std::string_view bytes, int base, Heap& heap);
// float() of a str.
Result<double, ExecError> parse_float_text(std::string_view text);

// ValueError "Exceeds the limit (4300 digits) for integer string conversion: ...".
ExecError int_digits_limit_error(std::size_t digits);
// ValueError "invalid literal for int() with base {base}: {repr}".
ExecError invalid_int_literal_error(int base, std::string_view repr);
// TypeError "int() can't convert non-string with explicit base".
ExecError int_explicit_base_error();
// TypeError "float() argument must be a string or a real number, not '{}'".
ExecError float_arg_type_error(std::string_view type_name);

// The integer part of a finite double, exactly; ValueError for NaN and
// OverflowError for an infinity (int() of a float).
Result<Value, ExecError> float_to_int_value(double d, Heap& heap);

}  // namespace obrix
