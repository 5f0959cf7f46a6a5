// Text forms of set and frozenset.
// Every loop re-reads the current length at each step and holds its own
// reference to the element it writes: an element's `__repr__` may change
// the container being written.
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

Result<void, ExecError> repr_set(HeapId id, bool frozen, ReprState& st) {
  Heap& heap = st.ctx.heap;
  auto storage = [&]() -> SetStorage& {
    HeapData& d = heap.get(id);
    return frozen ? heap_get<HeapKind::FrozenSet>(d).storage : heap_get<HeapKind::Set>(d);
  };
  if (storage().len() == 0) {
    st.out.put(frozen ? "frozenset()" : "set()");
    return st.out.status();
  }
  OBRIX_FORM_LEVEL(st, "{...}");
  st.out.put(frozen ? "frozenset({" : "{");
  for (std::size_t i = 0;; ++i) {
    SetStorage& s = storage();
    if (i >= s.len()) break;
    ValueGuard held(heap, heap.clone_value(s.entries[i].value));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(held.get(), st));
  }
  st.out.put(frozen ? "})" : "}");
  return st.out.status();
}

}  // namespace obrix::repr_detail
