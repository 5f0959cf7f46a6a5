#pragma once
// The front end's error record as the prepare pass and the name maps return
// it: a kind, a source range and a message. The front end turns the kind into
// the Python exception (Syntax: SyntaxError, NotSupported and Unimplemented:
// NotImplementedError, ImportFailure: ImportError).
//
// Kept small and self-contained so that the front end's own definition can
// take its place without touching the prepare pass.
#include <cstdint>
#include <string>

#include "obrix/src/exception_private.hpp"

namespace obrix {

#if __has_include("obrix/src/parse.hpp")
}  // namespace obrix
#include "obrix/src/parse.hpp"
namespace obrix {
using ParseErrorKind = ParseError::Kind;
#else
enum class ParseErrorKind : std::uint32_t { Syntax = 0, NotSupported = 1, Unimplemented = 2, ImportFailure = 3 };

struct ParseError {
  ParseErrorKind kind = ParseErrorKind::Syntax;
  CodeRange position;
  std::string message;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};
#endif

inline ParseError prepare_syntax_error(std::string message, CodeRange at) {
  return ParseError{ParseErrorKind::Syntax, at, std::move(message)};
}

}  // namespace obrix
