// Text forms of namedtuple and deque.
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

namespace {

// Gives write_items a size and an index operator over a deque. It holds only a reference, so it
// must not outlive the payload it was made from.
struct DequeItems {
  const DequeData& q;
  std::size_t size() const { return q.len; }
  const Value& operator[](std::size_t i) const { return q.at(i); }
};

}  // namespace

Result<void, ExecError> repr_namedtuple(HeapId id, ReprState& st) {
  OBRIX_FORM_LEVEL(st, "...");
  Heap& heap = st.ctx.heap;
  const NamedTupleData& t = *payload<HeapKind::NamedTuple>(id, heap);
  write_name(t.type_name(), st);
  st.out.put('(');
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    if (i < t.field_names().size()) write_name(t.field_names()[i], st);
    st.out.put('=');
    // The item is held by its own reference while its repr is written.
    ValueGuard held(heap, heap.clone_value(t.items[i]));
    OBRIX_TRY(repr_into(held.get(), st));
  }
  st.out.put(')');
  return st.out.status();
}

Result<void, ExecError> repr_deque(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  st.out.put("deque(");
  FormLevel level(st.ctx);
  if (OBRIX_TRY(level.enter())) {
    st.out.put('[');
    // The lambda looks the deque up again whenever it is called, so no reference is kept across
    // item reprs.
    OBRIX_TRY(write_items([&] { return DequeItems{payload<HeapKind::Deque>(id, heap)}; }, st));
    st.out.put(']');
  } else {
    st.out.put("...");
  }
  const DequeData& q = payload<HeapKind::Deque>(id, heap);
  // Tests for presence, not for a nonzero value, so a limit of 0 is printed too. This follows the
  // "..." form as well.
  if (q.maxlen) {
    st.out.put(", maxlen=");
    st.out.put_u64(*q.maxlen);
  }
  st.out.put(')');
  return st.out.status();
}

}  // namespace obrix::repr_detail
