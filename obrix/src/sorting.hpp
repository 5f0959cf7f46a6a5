#pragma once
// Stable sorting of values, as list.sort() and sorted() do it.
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class VM;

// Sorts `items` (owned values) stably in place by `<` of the values or of
// their keys (`key` called once per item, first to last). An error of a key
// call leaves the items as they were; an error of a comparison (TypeError
// "'<' not supported between instances of '{}' and '{}'" or one raised by
// user code) leaves them in some order, none lost.
Result<void, ExecError> sort_values(VM& vm, std::vector<Value>& items, const Value* key, bool reverse);

}  // namespace obrix
