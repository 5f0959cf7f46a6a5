#pragma once
// The front end's error record as the prepare pass and the name maps return
// it; the front end turns its kind into the Python exception.
#include <string>

#include "obrix/src/parse/front_end.hpp"

namespace obrix {

using ParseErrorKind = ParseError::Kind;

inline ParseError prepare_syntax_error(std::string message, CodeRange at) {
  return ParseError{ParseErrorKind::Syntax, at, std::move(message)};
}

}  // namespace obrix
