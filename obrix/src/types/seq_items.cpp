// Item copies shared by the sequence operator bodies.
#include "obrix/src/types/seq_items.hpp"

namespace obrix::arith {

// Checks memory, copies item references and builds new list and deque values for sequence + and *.
// The expected order is to pre-check the item count, clone the items into an owned vector, then
// move that vector into a new container.
std::optional<ExecError> precheck_items(Heap& heap, std::uint64_t count) {
  return precheck_bytes(heap, sat_mul(count, sizeof(Value)));
}

// On a failed tick the clones made so far stay in out, so the caller must own and release them.
// The first tick comes at i = 4095; shorter copies make none.
Result<void, ExecError> append_clones(std::vector<Value>& out, const SeqRead& items, std::size_t n, ValueContext& ctx) {
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & 4095) == 4095) OBRIX_TICK(ctx);
    out.push_back(ctx.heap.clone_value(items[i]));
  }
  return {};
}

Result<std::vector<Value>, ExecError> repeat_items(const SeqRead& items, std::size_t len, std::uint64_t n,
                                                   ValueContext& ctx) {
  OwnedValues out(ctx.heap);
  // The product is not checked here and would wrap without the caller's pre-check. With len 3 and
  // n 4 it reserves 12 slots; n = 0 gives an empty vector.
  out.items.reserve(static_cast<std::size_t>(len * n));
  for (std::uint64_t k = 0; k < n; ++k) {
    OBRIX_TRY(append_clones(out.items, items, len, ctx));
    OBRIX_TICK(ctx);
  }
  return out.release();
}

Value new_list(std::vector<Value>&& items, bool refs, Heap& heap) {
  ListData l;
  l.items = std::move(items);
  l.contains_refs = refs;
  return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

Value new_deque(std::vector<Value>&& items, std::optional<std::size_t> maxlen, Heap& heap) {
  DequeData q;
  for (const Value& v : items) q.contains_refs |= v.is_ref();
  // Must be read before the move on the next line, which takes the elements away from items.
  q.len = items.size();
  q.buf = std::move(items);
  q.maxlen = maxlen;
  return heap.allocate_value(make_heap_data<HeapKind::Deque>(std::move(q)));
}

}  // namespace obrix::arith
