// Text forms of the itertools objects.
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

// Writes the text form of an itertools object to the output in st, chosen by the record's kind.
// count and repeat show their live state, so the text changes as the object is stepped, while the
// other kinds print a fixed name. Held values are cloned into guards before repr_into runs on
// them.
Result<void, ExecError> repr_itertools(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  const ItertoolsData& it = *heap_get<HeapKind::Itertools>(heap.get(id));
  switch (it.kind) {
    case ItertoolsKind::Count: {
      ValueGuard value(heap, heap.clone_value(it.a));
      ValueGuard step(heap, heap.clone_value(it.b));
      st.out.put("count(");
      OBRIX_TRY(repr_into(value.get(), st));
      // Only an Int step of 1 is left out: count(5) stays count(5), but a Float step of 1.0 is
      // printed.
      if (!(step.get().tag == ValueTag::Int && step.get().i == 1)) {
        st.out.put(", ");
        OBRIX_TRY(repr_into(step.get(), st));
      }
      st.out.put(')');
      return st.out.status();
    }
    case ItertoolsKind::Repeat: {
      OBRIX_FORM_LEVEL(st, "...");
      ValueGuard object(heap, heap.clone_value(it.a));
      std::int64_t times = it.remaining;
      st.out.put("repeat(");
      OBRIX_TRY(repr_into(object.get(), st));
      // Negative means forever and prints no count; a used-up repeat still prints its 0.
      if (times >= 0) {
        st.out.put(", ");
        st.out.put_i64(times);
      }
      st.out.put(')');
      return st.out.status();
    }
    case ItertoolsKind::Pairwise: st.out.put("<itertools.pairwise object>"); break;
    case ItertoolsKind::Compress: st.out.put("<itertools.compress object>"); break;
    case ItertoolsKind::Islice: st.out.put("<itertools.islice object>"); break;
    case ItertoolsKind::Chain: st.out.put("<itertools.chain object>"); break;
    case ItertoolsKind::Cycle: st.out.put("<itertools.cycle object>"); break;
  }
  return st.out.status();
}

}  // namespace obrix::repr_detail
