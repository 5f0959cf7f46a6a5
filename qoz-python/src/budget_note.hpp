#pragma once
// The ExecutionBudget field a failed run broke, as a note for its error.
#include <optional>
#include <string>

#include "qoz-runtime/src/runtime.hpp"

namespace qoz::py {

// "the run broke the budget's max_read_bytes (...)": the note naming the
// ExecutionBudget field whose limit ended the run, with the request's value;
// nothing when the run failed otherwise (a program raising TimeoutError or
// MemoryError itself gets no note).
std::optional<std::string> budget_note(const CallFailure& failure, const NativeRunRequest& request);

}  // namespace qoz::py
