// Text forms of list and tuple.
// Every loop re-reads the current length at each step and holds its own
// reference to the element it writes: an element's `__repr__` may change
// the container being written.
#include "obrix/src/types/repr_body.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::repr_detail {

Result<void, ExecError> repr_list(HeapId id, ReprState& st) {
  OBRIX_FORM_LEVEL(st, "...");
  Heap& heap = st.ctx.heap;
  st.out.put('[');
  OBRIX_TRY(write_items([&]() { return list_read(payload<HeapKind::List>(id, heap).items); }, st));
  st.out.put(']');
  return st.out.status();
}

Result<void, ExecError> repr_tuple(HeapId id, ReprState& st) {
  OBRIX_FORM_LEVEL(st, "...");
  Heap& heap = st.ctx.heap;
  const TupleItems& items = payload<HeapKind::Tuple>(id, heap).items;
  st.out.put('(');
  OBRIX_TRY(write_items([&]() { return tuple_read(items); }, st));
  st.out.put(items.size() == 1 ? std::string_view(",)") : std::string_view(")"));
  return st.out.status();
}

}  // namespace obrix::repr_detail
