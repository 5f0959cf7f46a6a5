// `+` and `*` of list, tuple and namedtuple. Every result is sized and
// checked against the memory budget before anything is allocated;
// repetitions tick the time check once per copy.
#include "obrix/src/types/seq_items.hpp"

namespace obrix::arith {

OpResult list_concat(const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  auto& a = heap_get<HeapKind::List>(heap.get(l.heap_id())).items;
  auto& b = heap_get<HeapKind::List>(heap.get(r.heap_id())).items;
  if (auto e = precheck_items(heap, a.size())) return unexpected(std::move(*e));
  if (auto e = precheck_items(heap, b.size())) return unexpected(std::move(*e));
  OwnedValues out(heap);
  out.items.reserve(a.size() + b.size());
  OBRIX_TRY(append_clones(out.items, list_read(a), a.size(), ctx));
  OBRIX_TRY(append_clones(out.items, list_read(b), b.size(), ctx));
  bool refs = out.any_ref();
  return handled(new_list(out.release(), refs, heap));
}

// Tuples and namedtuples join into a plain tuple, whichever side the
// namedtuple is on.
OpResult tuple_concat(const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  const SeqRead a = tuple_like_read(heap.get(l.heap_id()));
  const SeqRead b = tuple_like_read(heap.get(r.heap_id()));
  const std::size_t na = a.size(), nb = b.size();
  if (auto e = precheck_items(heap, na)) return unexpected(std::move(*e));
  if (auto e = precheck_items(heap, nb)) return unexpected(std::move(*e));
  OwnedValues out(heap);
  out.items.reserve(na + nb);
  OBRIX_TRY(append_clones(out.items, a, na, ctx));
  OBRIX_TRY(append_clones(out.items, b, nb, ctx));
  return handled(heap.alloc_tuple(out.release()));
}

OpResult list_repeat(const ListData& l, std::uint64_t count, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  std::size_t len = l.items.size();
  if (len == 0 || count == 0) return handled(new_list({}, false, heap));
  if (auto e = precheck_bytes(heap, sat_mul(sat_mul(len, count), sizeof(Value)), kCheckedBytes))
    return unexpected(std::move(*e));
  // No user code runs while copying, so the list cannot change.
  std::vector<Value> items = OBRIX_TRY(repeat_items(list_read(l.items), len, count, ctx));
  return handled(new_list(std::move(items), l.contains_refs, heap));
}

OpResult tuple_repeat(const Value& seq, HeapData& d, std::uint64_t count, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  const SeqRead items = tuple_like_read(d);
  const std::size_t len = items.size();
  if (len == 0 || count == 0) return handled(heap.alloc_tuple(TupleItems()));
  if (count == 1 && heap_kind(d) == HeapKind::Tuple) return handled(heap.clone_value(seq));
  if (auto e = precheck_bytes(heap, sat_mul(sat_mul(len, count), sizeof(Value)), kCheckedBytes))
    return unexpected(std::move(*e));
  std::vector<Value> out = OBRIX_TRY(repeat_items(items, len, count, ctx));
  return handled(heap.alloc_tuple(std::move(out)));
}

}  // namespace obrix::arith
