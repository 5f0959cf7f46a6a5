#pragma once
// The object bridge: heap values leave a run as public values (results,
// call arguments, getenv defaults) and public values enter it (inputs and
// host answers).
#include <cstddef>
#include <limits>
#include <string>

#include "obrix-types/src/object.hpp"
#include "obrix-types/src/result.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/run/run.hpp"

namespace obrix {

// Converts a value (borrowed) into its public form. Values without a public
// variant leave as their repr text, cycles as `Cycle`, values nested past
// the recursion limit (or past `max_nesting` levels) as the Repr
// "<deeply nested>". A
// catchable failure of a user __repr__ is written into the text; an
// uncatchable one (time, memory) is the result's error.
Result<ObrixObject, ExecError> value_to_object(const Value& v, VM& vm,
                                               std::size_t max_nesting = std::numeric_limits<std::size_t>::max());

// The Python type name a host-facing message uses for a public value
// ("int", "list", "PosixPath", "TextIOWrapper", ...).
std::string_view public_type_name(const ObrixObject& o) noexcept;

// Converts a public value into a new heap value the caller owns, or the
// refusal text ("unhashable set element", "timedelta", ...).
Result<Value, std::string> object_to_value(ObrixObject o, VM& vm);

}  // namespace obrix
