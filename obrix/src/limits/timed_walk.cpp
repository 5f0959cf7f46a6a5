/*
 * Walks tuples and namedtuples by index, looking the container up in the heap again at each step
 * instead of keeping a pointer into its items. The walk owns one reference at a time, while the
 * bulk copy checks its memory estimate first and then takes a reference to each item.
 */
#include "obrix/src/limits/timed_walk.hpp"

namespace obrix {

namespace {
// Item i, or Undefined past the end.
Value item_at(Heap& heap, HeapId id, std::size_t i, std::size_t& len) {
  HeapData& d = heap.get(id);
  if (heap_kind(d) == HeapKind::Tuple) {
    auto& t = heap_get<HeapKind::Tuple>(d);
    len = t.items.size();
    return i < len ? t.items.get(i) : Value::undefined();
  }
  if (heap_kind(d) == HeapKind::NamedTuple) {
    auto& t = *heap_get<HeapKind::NamedTuple>(d);
    len = t.items.size();
    return i < len ? t.items[i] : Value::undefined();
  }
  throw InternalError("timed tuple walk over an entry that is not a tuple");
}
}  // namespace

Result<const Value*, ExecError> TimedTupleIter::next(ValueContext& ctx) {
  // Dropping the old item first leaves held_ Undefined, so a step that ends early or finds no item
  // holds nothing.
  finish(ctx.heap);
  OBRIX_TICK(ctx);
  std::size_t len = 0;
  const Value item = item_at(ctx.heap, container_, next_, len);
  if (item.is_undefined()) return static_cast<const Value*>(nullptr);
  ++next_;
  held_ = ctx.heap.clone_value(item);
  return static_cast<const Value*>(&held_);
}

Result<std::vector<Value>, ExecError> clone_tuple_items(HeapId tuple, ValueContext& ctx) {
  std::size_t len = 0;
  // Called only for the length; the item is not cloned, so there is nothing to release.
  item_at(ctx.heap, tuple, 0, len);
  std::uint64_t estimate = static_cast<std::uint64_t>(len) * sizeof(Value);
  if (auto e = ctx.heap.check_memory_estimate(estimate)) return unexpected(e->into_exec_error());
  std::vector<Value> out;
  out.reserve(len);
  for (std::size_t i = 0; i < len; ++i) {
    std::size_t n = 0;
    out.push_back(ctx.heap.clone_value(item_at(ctx.heap, tuple, i, n)));
  }
  return out;
}

}  // namespace obrix
