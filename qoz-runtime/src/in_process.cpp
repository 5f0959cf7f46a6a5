/*
 * Builds the errors an in-process interpreter reports: the NameError for a name it cannot resolve,
 * and the run error for an OS answer that ends the run.
 */
#include "qoz-runtime/src/in_process.hpp"

#include <array>

#include <fmt/format.h>

#include "obrix-types/src/internal_error.hpp"

namespace qoz {

obrix::ObrixException undefined_name_exception(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kModules = {"re", "sys", "json", "types", "typing", "asyncio"};
  std::string text = fmt::format("name '{}' is not defined", name);
  // The match is exact, so 'json' gets the import hint while 'json5' gets the plain text.
  for (auto m : kModules)
    if (m == name) text += fmt::format(". Did you forget to import '{}'?", name);
  return obrix::ObrixException(obrix::ExcType::NameError, std::move(text));
}

// Pass only a budget or Vfs answer; a value or an exception throws InternalError.
RunError run_error_of(const ProgramOsAnswer& answer) {
  if (const auto* l = std::get_if<LimitExceeded>(&answer.v)) return RunError::budget(*l);
  if (const auto* v = std::get_if<ProgramOsAnswer::EndRunVfs>(&answer.v)) return RunError::vfs(v->error);
  // Not an ending answer: the interpreter should have resumed the program.
  throw obrix::InternalError("an OS answer that does not end the run was treated as ending it");
}

}  // namespace qoz
