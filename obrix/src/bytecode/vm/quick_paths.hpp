#pragma once
// The run loop's shortcuts that live out of line, so that the loop keeps
// its registers for its common paths: each answers a common case without
// an argument list or the general routine, or returns false (null) and
// leaves the case to the general path, which also raises every error.
#include <cstddef>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// `len(x)` of a str, list, tuple, dict or set, and `min`/`max` of two to
// four ints or of two to four floats: the answer in `out`.
bool quick_builtin(VM& vm, BuiltinFunction f, const Value* a, std::size_t argc, Value& out);

// The value slot of `key` (an int or a str) in a dict that holds it.
Value* dict_slot_quick(VM& vm, HeapData& hd, const Value& key);

// Ordering of two tuples decided by their int items.
bool quick_tuple_order(Heap& heap, CompareOp op, const Value& l, const Value& r, bool& out);

}  // namespace obrix
