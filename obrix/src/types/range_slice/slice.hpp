#pragma once
// Attributes of slice objects.
#include <optional>
#include <string_view>

#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// `start`, `stop` and `step` of a slice: the int, or None when absent.
// nullopt when `obj` is not a slice or the name is none of the three.
std::optional<Value> slice_getattr(VM& vm, const Value& obj, std::string_view name);

}  // namespace obrix
