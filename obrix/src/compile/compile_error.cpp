/*
 * Builds the SyntaxError records for programs that exceed a limit of the bytecode format. The
 * functions test nothing: the caller detects the overflow and returns the record, and the number
 * in the text is a literal that must be kept equal to the limit the caller enforces. They all go
 * through syntax_error_at.
 */
#include "obrix/src/compile/compile_error.hpp"

#include <fmt/format.h>

namespace obrix {

// Takes no range, so the error carries the all-zero position that stands for an unknown place.
CompileError too_many_names_error(std::string_view scope_label, std::size_t count) {
  return syntax_error_at(
      fmt::format("{} uses too many distinct names ({}); the bytecode format supports up to {}", scope_label,
                  count, 65535),
      CodeRange{});
}

CompileError bytecode_too_large_error(CodeRange at) {
  // The limit is 2 to the power 32, which does not fit a 32-bit integer, hence the ULL suffix.
  return syntax_error_at(fmt::format("function bytecode too large; maximum is {} bytes", 4294967296ULL), at);
}

CompileError stack_too_deep_error(CodeRange at) {
  return syntax_error_at("function too large: required stack exceeds u16::MAX", at);
}

CompileError too_many_keywords_error(CodeRange at) {
  return syntax_error_at(fmt::format("call has too many keyword arguments; maximum is {} per call", 255), at);
}

CompileError too_many_constants_error(CodeRange at) {
  return syntax_error_at(fmt::format("function has too many constants; maximum is {} per function", 65536), at);
}

CompileError too_many_interned_names_error(CodeRange at) {
  return syntax_error_at(
      fmt::format("module has too many distinct names; the bytecode format supports up to {} interned strings",
                  65536),
      at);
}

CompileError too_many_unpack_targets_error(std::size_t count, CodeRange at) {
  return syntax_error_at(fmt::format("too many targets in tuple unpacking ({}); maximum is {}", count, 255), at);
}

CompileError more_than_255_error(std::size_t count, std::string_view description, CodeRange at) {
  // The description comes before the count in the text: 300 closure variables give "more than 255
  // closure variables (300)".
  return syntax_error_at(fmt::format("more than {} {} ({})", 255, description, count), at);
}

CompileError too_many_elements_error(std::size_t count, CodeRange at) {
  return syntax_error_at(fmt::format("collection literal has too many elements ({}); maximum is {}", count, 65535),
                         at);
}

CompileError too_many_functions_error(std::size_t new_function_index, CodeRange at) {
  // Takes the zero-based index of the function that did not fit and reports a count, so index
  // 65535 is shown as 65536.
  return syntax_error_at(fmt::format("module defines too many functions/lambdas ({}); maximum is {}",
                                     new_function_index + 1, 65535),
                         at);
}

CompileError jump_offset_error(CodeRange at) {
  return syntax_error_at("function too large: jump offset exceeds i16 range", at);
}

CompileError too_many_clauses_error(std::size_t count, CodeRange at) {
  return syntax_error_at(fmt::format("comprehension has too many nested clauses ({}); maximum is {}", count, 255),
                         at);
}

}  // namespace obrix
