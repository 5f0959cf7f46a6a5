// Text forms of dict with its Counter and defaultdict flavours, and of the
// dict views.
// Every loop re-reads the current length at each step and holds its own
// reference to the element it writes: an element's `__repr__` may change
// the container being written.
#include "obrix/src/values/ordering.hpp"
#include "obrix/src/limits/timed_walk.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

namespace {

// "k: v" pairs of a dict by position.
Result<void, ExecError> write_dict_body(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  st.out.put('{');
  for (std::size_t i = 0;; ++i) {
    Dict& d = payload<HeapKind::Dict>(id, heap);
    if (i >= d.len()) break;
    ValueGuard key(heap, heap.clone_value(d.entries[i].key));
    ValueGuard value(heap, heap.clone_value(d.entries[i].value));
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

// Entry positions of a Counter by descending count; equal counts keep their
// insertion order (a stable merge sort over copies of the counts).
Result<std::vector<std::size_t>, ExecError> counter_order(const Dict& d, ReprState& st) {
  Heap& heap = st.ctx.heap;
  std::size_t n = d.len();
  std::vector<Value> counts;
  counts.reserve(n);
  for (const DictEntry& e : d.entries) counts.push_back(heap.clone_value(e.value));
  struct Release {
    Heap& heap;
    std::vector<Value>& v;
    ~Release() { heap.drop_values(v); }
  } release{heap, counts};
  std::vector<std::size_t> order(n), tmp(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // `b` goes before `a` only when a's count is strictly less than b's.
  auto before = [&](std::size_t a, std::size_t b) -> Result<bool, ExecError> {
    OBRIX_TICK(st.ctx);
    CmpOutcome c = OBRIX_TRY(py_cmp(counts[a], counts[b], st.ctx));
    if (c == CmpOutcome::NotComparable)
      return unexpected(compare_not_supported_error("<", value_type_name(counts[a], heap, st.ctx.interner),
                                                    value_type_name(counts[b], heap, st.ctx.interner)));
    return c == CmpOutcome::Less;
  };
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        bool right_first = OBRIX_TRY(before(order[i], order[j]));
        tmp[k++] = right_first ? order[j++] : order[i++];
      }
      while (i < mid) tmp[k++] = order[i++];
      while (j < hi) tmp[k++] = order[j++];
    }
    order.swap(tmp);
  }
  return order;
}

Result<void, ExecError> repr_counter(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  if (payload<HeapKind::Dict>(id, heap).len() == 0) {
    st.out.put("Counter()");
    return st.out.status();
  }
  st.out.put("Counter({");
  std::vector<std::size_t> order = OBRIX_TRY(counter_order(payload<HeapKind::Dict>(id, heap), st));
  for (std::size_t i = 0; i < order.size(); ++i) {
    Dict& d = payload<HeapKind::Dict>(id, heap);
    if (order[i] >= d.len()) continue;  // removed by user code meanwhile
    ValueGuard key(heap, heap.clone_value(d.entries[order[i]].key));
    ValueGuard value(heap, heap.clone_value(d.entries[order[i]].value));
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

Result<void, ExecError> repr_dict_flavour(HeapId id, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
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

Result<void, ExecError> repr_dict_view(HeapId id, HeapKind kind, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  HeapData& view = heap.get(id);
  HeapId dict_id = kind == HeapKind::DictKeys    ? heap_get<HeapKind::DictKeys>(view).dict
                   : kind == HeapKind::DictItems ? heap_get<HeapKind::DictItems>(view).dict
                                                 : heap_get<HeapKind::DictValues>(view).dict;
  if (heap.kind(dict_id) != HeapKind::Dict) throw InternalError("dict view must always reference a dict");
  st.out.put(kind == HeapKind::DictKeys ? "dict_keys([" : kind == HeapKind::DictValues ? "dict_values([" : "dict_items([");
  HeapView hold = heap.read(dict_id);
  Dict& d = payload<HeapKind::Dict>(dict_id, heap);
  TimedDictIter it(d);
  FinishWalk finish(it, heap);
  for (bool first = true;; first = false) {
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
