#pragma once
// collections.deque: the ring buffer's services and its methods.
#include <optional>
#include <vector>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// A new deque owning `items`; with `maxlen` only the last `maxlen` items
// stay (the others are released).
Value deque_from_values(Heap& heap, std::vector<Value>&& items, std::optional<std::size_t> maxlen);

// Pushes every item of `iterable` (owned) on the right (or, with `left`, on
// the left, each in front of the previous) of the deque entry `deque`.
// Extending a deque with itself uses a copy of its items. Items pushed
// before an error stay.
Result<void, ExecError> deque_extend(VM& vm, HeapId deque, Value iterable, bool left);

// New references to the items, front to back, after the memory check.
Result<std::vector<Value>, ExecError> deque_clone_items(VM& vm, HeapId deque);

// d[key] and d[key] = value (`value` owned): int keys only, negatives from
// the right; IndexError "deque index out of range" outside.
Result<Value, ExecError> deque_getitem(VM& vm, HeapId deque, const Value& key);
Result<void, ExecError> deque_setitem(VM& vm, HeapId deque, const Value& key, Value value);

}  // namespace obrix
