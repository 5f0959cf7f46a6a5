/*
 * Declares two ways to append a formatted value to a string, one taking a parsed spec and one
 * taking its text; both report failure as an ExecError.
 */
#pragma once
// Formatting a value under a format specification.
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/format_spec.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

Result<void, ExecError> format_value(const Value& v, const FormatSpec& spec, ValueContext& ctx, std::string& out);
Result<void, ExecError> format_value_text(const Value& v, std::string_view spec, ValueContext& ctx, std::string& out);

}  // namespace obrix
