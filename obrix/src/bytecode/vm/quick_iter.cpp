/*
 * Steps a tuple's iterator in place and leaves every other kind to ascii_str_iter_step.
 */
#include "obrix/src/bytecode/vm/quick_iter.hpp"

#include "obrix/src/bytecode/vm/quick_paths.hpp"

namespace obrix {

int quick_iter_step(Heap& heap, const Interner& interner, HeapData& it, Value& out) {
  if (heap_kind(it) == HeapKind::TupleIterator) {
    // A namedtuple's items are stepped in general.
    SeqIteratorData& s = heap_get<HeapKind::TupleIterator>(it);
    HeapData& c = heap.get(s.container);
    // The index has not moved yet, so the general step takes this same item.
    if (heap_kind(c) != HeapKind::Tuple) return -1;
    const TupleItems& items = heap_get<HeapKind::Tuple>(c).items;
    // The index stays at the end, so a repeated call returns 0 again.
    if (s.index >= items.size()) return 0;
    out = heap.clone_value(items.get(s.index++));
    return 1;
  }
  return ascii_str_iter_step(heap, interner, it, out);
}

}  // namespace obrix
