#pragma once
// repr(), str() and ascii() of every value.
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

Result<void, ExecError> py_repr(const Value& v, ValueContext& ctx, std::string& out);
Result<void, ExecError> py_str(const Value& v, ValueContext& ctx, std::string& out);
Result<Value, ExecError> py_repr_value(const Value& v, ValueContext& ctx);
Result<Value, ExecError> py_str_value(const Value& v, ValueContext& ctx);
Value str_value_from_string(std::string text, Heap& heap);
std::string ascii_escape(std::string_view text);

}  // namespace obrix
