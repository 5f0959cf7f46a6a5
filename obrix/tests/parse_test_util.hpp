#pragma once
// Helpers shared by the front-end tests.
#include <string>
#include <string_view>

#include "obrix/src/parse/parser.hpp"

namespace obrix::parse::testing {

// The dump of a module, or "ERR <message> @<start>..<end>" for its first
// syntax error.
inline std::string dump_module(std::string_view src) {
  auto m = parse_module(src);
  if (!m->errors.empty()) {
    const auto& e = m->errors.front();
    return "ERR " + e.message + " @" + std::to_string(e.span.start) + ".." + std::to_string(e.span.end);
  }
  return dump_stmts(src, m->body);
}

}  // namespace obrix::parse::testing
