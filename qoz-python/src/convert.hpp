#pragma once
// Interpreter values and exceptions as Python objects, and the two host
// classes that stand in for values Python has no counterpart for.
#include <optional>
#include <string>
#include <vector>

#include "obrix-types/src/object.hpp"
#include "qoz-python/src/registry.hpp"

namespace qoz::py {

// A new reference, or nullptr with the exception set. `depth` is the
// nesting depth of the value's container (0 for the root).
PyObject* value_to_python(const obrix::ObrixObject& value, unsigned depth);

// The host exception instance (returned, not raised) for a sandbox exception.
PyObject* exception_to_python(obrix::ExcType type, const std::optional<std::string>& message);

// dataclasses.FrozenInstanceError (a one-time cell), borrowed.
PyObject* frozen_instance_error_class();

PyObject* new_file_handle(const obrix::ObrixFileHandle& handle);
// Takes a new reference to `attrs` (a dict).
PyObject* new_unknown_dataclass(std::string name, std::vector<std::string> fields, PyObject* attrs, bool frozen);

}  // namespace qoz::py
