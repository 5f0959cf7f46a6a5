#pragma once
// The itertools iterator objects: creation by the module functions and one
// step of each kind.
//
// Record fields per kind (ItertoolsData):
//   count:    a = current, b = step
//   repeat:   a = object, remaining = repetitions left (-1: forever)
//   pairwise: a = previous (Undefined: none yet), b = source (Undefined: done)
//   compress: a = data iterator, b = selectors iterator, exhausted
//   islice:   b = source (Undefined: done), next = source position of the
//             next item to yield, stop (-1: none), step, remaining = items
//             taken from the source so far
//   chain:    items = the arguments (each released once opened), next = the
//             next one to open, a = the active iterator, exhausted = finished
//   cycle:    b = source (Undefined after the first pass), items = saved,
//             next = replay position
#include <cstdint>
#include <optional>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// One step of an itertools object: the item (owned) or nullopt at the end.
Result<std::optional<Value>, ExecError> itertools_next(VM& vm, HeapId it);

}  // namespace obrix
