#pragma once
// One step of a `for` loop's iterator taken without the general step, for
// the iterators the run loop does not step itself: a tuple's (`for p in
// (a, b, c)`, a display of neighbours) and an ASCII str's.
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/values/intern.hpp"

namespace obrix {

// The iterator `it`'s next item in `out` (owned), 1; 0 once it is
// exhausted; -1 for any other iterator (the general step answers).
int quick_iter_step(Heap& heap, const Interner& interner, HeapData& it, Value& out);

}  // namespace obrix
