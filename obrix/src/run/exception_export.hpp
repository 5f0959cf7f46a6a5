#pragma once
// A run's failure as the host sees it: the exception with its traceback
// frames resolved to lines and previews of the source, and CPython's
// traceback text.
#include <string>
#include <string_view>

#include "obrix-types/src/exceptions.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/exception_private.hpp"

namespace obrix {

ObrixException export_exception(const ExceptionRaise& raise, const CompiledProgram& program,
                                 std::string_view script_name);
// The error of a failed run (internal errors become RuntimeError records).
ObrixException export_error(const ExecError& error, const CompiledProgram& program, std::string_view script_name);

// "Traceback (most recent call last):" ... "ValueError: message", chained
// exceptions first, each block ending in a line feed.
std::string traceback_text(const ObrixException& e);

}  // namespace obrix
