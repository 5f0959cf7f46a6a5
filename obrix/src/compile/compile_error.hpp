#pragma once
// The compiler's error record and the builders of its limit errors. Every
// fixed-width operand the bytecode format cannot hold ends the compilation
// with a SyntaxError that names the limit.
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"

namespace obrix {

struct CompileError {
  std::string message;
  CodeRange position;  // all zero where no source position is known
  ExcType exc_type = ExcType::SyntaxError;

  friend bool operator==(const CompileError&, const CompileError&) = default;
};

template <class T>
using CompileResult = Result<T, CompileError>;

inline CompileError syntax_error_at(std::string message, CodeRange at) {
  return CompileError{std::move(message), at, ExcType::SyntaxError};
}

// Limit errors. `at` is the offending construct's range or the builder's
// current location, as each caller documents.
CompileError too_many_names_error(std::string_view scope_label, std::size_t count);
CompileError bytecode_too_large_error(CodeRange at);
CompileError stack_too_deep_error(CodeRange at);
CompileError too_many_keywords_error(CodeRange at);
CompileError too_many_constants_error(CodeRange at);
CompileError too_many_interned_names_error(CodeRange at);
CompileError too_many_unpack_targets_error(std::size_t count, CodeRange at);
// description: "default parameter values" or "closure variables"
CompileError more_than_255_error(std::size_t count, std::string_view description, CodeRange at);
CompileError too_many_elements_error(std::size_t count, CodeRange at);
CompileError too_many_functions_error(std::size_t new_function_index, CodeRange at);
CompileError jump_offset_error(CodeRange at);
CompileError too_many_clauses_error(std::size_t count, CodeRange at);

}  // namespace obrix
