// Text forms of dict with its Counter and defaultdict flavours, and of the
// dict views.
// Every loop re-reads the current length at each step and holds its own
// reference to the element it writes: an element's `__repr__` may change
// the container being written.
#include "obrix/src/limits/timed_walk.hpp"
#include "obrix/src/types/dict/dict_methods.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

namespace {

// "k: v" pairs of a dict by position.
Result<void, ExecError> write_dict_body(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  // An empty dict is written here, before a nesting level is entered, so it never turns into
  // "{...}".
  if (payload<HeapKind::Dict>(id, heap).len() == 0) {
    st.out.put("{}");
    return st.out.status();
  }
  OBRIX_FORM_LEVEL(st, "{...}");
  st.out.put('{');
  // `pos` walks storage positions and may skip holes, while `i` counts the pairs written and so
  // decides the comma. With three positions and a hole at 1, the passes write position 0 (i = 0),
  // then 2 (i = 1, comma first), then stop at 3.
  for (std::size_t pos = 0, i = 0;; ++pos, ++i) {
    Dict& d = payload<HeapKind::Dict>(id, heap);
    pos = d.live_from(pos);
    if (pos >= d.end_pos()) break;
    // `at` turns a packed dict wide, which keeps positions as they were, so `pos` still names the
    // same entry.
    ValueGuard key(heap, heap.clone_value(d.at(pos).key));
    ValueGuard value(heap, heap.clone_value(d.at(pos).value));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(key.get(), st));
    st.out.put(": ");
    OBRIX_TRY(repr_into(value.get(), st));
  }
  st.out.put('}');
  return st.out.status();
}

// The pairs follow an order of positions computed once, before the first pair is written; entries
// added while writing are not shown.
Result<void, ExecError> repr_counter(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  if (payload<HeapKind::Dict>(id, heap).len() == 0) {
    st.out.put("Counter()");
    return st.out.status();
  }
  st.out.put("Counter(");
  FormLevel level(st.ctx);
  if (!OBRIX_TRY(level.enter())) {
    // "Counter(" is already out, so this branch closes it too: a refused level reads
    // "Counter({...})".
    st.out.put("{...})");
    return st.out.status();
  }
  std::vector<std::uint32_t> order = OBRIX_TRY(counter_most_common_order(st.ctx, id));
  st.out.put('{');
  for (std::size_t i = 0; i < order.size(); ++i) {
    Dict& d = payload<HeapKind::Dict>(id, heap);
    // The bound must be tested first: `live_at` reads the position unchecked, and a removal can
    // shrink the storage.
    if (order[i] >= d.end_pos() || !d.live_at(order[i])) continue;  // removed by user code meanwhile
    ValueGuard key(heap, heap.clone_value(d.at(order[i]).key));
    ValueGuard value(heap, heap.clone_value(d.at(order[i]).value));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(key.get(), st));
    st.out.put(": ");
    OBRIX_TRY(repr_into(value.get(), st));
  }
  st.out.put("})");
  return st.out.status();
}

}  // namespace

// Without a flavour the plain body is the whole text. A defaultdict wraps that same body, so an
// empty one without a factory gives "defaultdict(None, {})".
Result<void, ExecError> repr_dict_flavour(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  Dict& d = payload<HeapKind::Dict>(id, heap);
  if (!d.flavour) return write_dict_body(id, st);
  if (d.flavour->kind == DictFlavourKind::Counter) return repr_counter(id, st);
  st.out.put("defaultdict(");
  ValueGuard factory(heap, heap.clone_value(d.flavour->default_factory));
  if (factory.get().is_undefined())
    st.out.put("None");
  else
    OBRIX_TRY(repr_into(factory.get(), st));
  st.out.put(", ");
  OBRIX_TRY(write_dict_body(id, st));
  st.out.put(')');
  return st.out.status();
}

// Unlike the dict body above, which carries on when entries come or go, this walk fails with
// RuntimeError once the entry count differs from its start.
Result<void, ExecError> repr_dict_view(HeapId id, HeapKind kind, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  HeapData& view = heap.get(id);
  HeapId dict_id = kind == HeapKind::DictKeys    ? heap_get<HeapKind::DictKeys>(view).dict
                   : kind == HeapKind::DictItems ? heap_get<HeapKind::DictItems>(view).dict
                                                 : heap_get<HeapKind::DictValues>(view).dict;
  if (heap.kind(dict_id) != HeapKind::Dict) throw InternalError("dict view must always reference a dict");
  st.out.put(kind == HeapKind::DictKeys ? "dict_keys([" : kind == HeapKind::DictValues ? "dict_values([" : "dict_items([");
  // Keeps the dict borrowed for the whole walk, since `d` is used again after each element's repr.
  HeapView hold = heap.read(dict_id);
  Dict& d = payload<HeapKind::Dict>(dict_id, heap);
  TimedDictIter it(d);
  FinishWalk finish(it, heap);
  for (bool first = true;; first = false) {
    // This step releases the previous pair, so `it.key()` and `it.value()` must be written before
    // the next one.
    auto pos = OBRIX_TRY(it.next(d, st.ctx));
    if (!pos) break;
    if (!first) st.out.put(", ");
    if (kind == HeapKind::DictItems) {
      st.out.put('(');
      OBRIX_TRY(repr_into(it.key(), st));
      st.out.put(", ");
      OBRIX_TRY(repr_into(it.value(), st));
      st.out.put(')');
    } else {
      OBRIX_TRY(repr_into(kind == HeapKind::DictKeys ? it.key() : it.value(), st));
    }
  }
  st.out.put("])");
  return st.out.status();
}

}  // namespace obrix::repr_detail
