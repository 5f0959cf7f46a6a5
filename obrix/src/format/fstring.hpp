#pragma once
// What an f-string replacement field does with a format spec: format(v,
// spec) for every value, the str rules of the !s/!r/!a conversions, the
// run-time parse of a spec text, the memory guards against huge widths and
// precisions, and the strftime form of dates.
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/format/format_spec.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

// format(v, spec): appends the formatted text, or the ValueError /
// OverflowError of the per-type formatter, or the uncatchable MemoryError
// when the width or precision cannot fit the memory limit.
Result<void, ExecError> format_value(const Value& v, const FormatSpec& spec, ValueContext& ctx, std::string& out);
// format(v, spec_text) with the spec text parsed at run time: a date or
// datetime takes the text as a strftime pattern; parse errors are CPython's
// ValueError texts ("Invalid format specifier 'x' for object of type 'int'").
Result<void, ExecError> format_value_text(const Value& v, std::string_view spec, ValueContext& ctx, std::string& out);

// The options a str refuses (the !s/!r/!a conversions with a spec).
Result<void, ExecError> check_str_format_spec(const FormatSpec& spec);
// Truncates to the precision and pads a text under a checked str spec.
Result<void, ExecError> apply_str_format_spec(std::string_view text, const FormatSpec& spec, Heap& heap,
                                              std::string& out);
// The ValueError of a spec text that does not parse, naming the value's type.
ExecError format_spec_error(const FormatSpecError& e, const Value& v, ValueContext& ctx);
// The width guard of a replacement field: width times the fill's UTF-8
// length from 100,001 bytes on must fit the memory limit.
Result<void, ExecError> check_format_width(const FormatSpec& spec, const Heap& heap);
// The spec packed by the compiler into one integer constant.
FormatSpec unpack_format_spec(std::uint64_t packed) noexcept;

// A date or datetime under a run-time spec text: its str when the text is
// empty, else the text as a strftime pattern. Not handled (false) for other
// values.
Result<bool, ExecError> format_temporal(const Value& v, std::string_view spec, ValueContext& ctx, std::string& out);

}  // namespace obrix
