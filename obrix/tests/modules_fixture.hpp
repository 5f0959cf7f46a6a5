#pragma once
// Module-function tests: the repr of one expression evaluated after an
// import, or the exception it raised, from a program whose heap's
// live-entry count is checked against its baseline.
#include <string>

#include "obrix/tests/str_run_fixture.hpp"

namespace obrix::testing::modules {

struct Case {
  const char* expr;
  const char* expected;
};

inline std::string repr_in(const std::string& module, const std::string& expr) {
  strings::ProgramResult r = strings::run_text_program("import " + module + "\nprint(repr(" + expr + "))\n");
  if (r.exc) return std::string(exc_type_name(*r.exc)) + ": " + r.message;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

}  // namespace obrix::testing::modules
