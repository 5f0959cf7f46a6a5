// `+` and `*` of deques: a bounded deque keeps only its last maxlen items.
#include "obrix/src/types/seq_items.hpp"

namespace obrix::arith {

// The result takes its bound from the left operand alone; the right deque's maxlen is not
// consulted.
OpResult deque_concat(const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  const DequeData& a = heap_get<HeapKind::Deque>(heap.get(l.heap_id()));
  const DequeData& b = heap_get<HeapKind::Deque>(heap.get(r.heap_id()));
  if (auto e = precheck_items(heap, a.len)) return unexpected(std::move(*e));
  if (auto e = precheck_items(heap, b.len)) return unexpected(std::move(*e));
  // Only the last maxlen items (the left deque's bound) are kept.
  std::size_t total = a.len + b.len;
  // With 3 and 4 items and a maxlen of 5, total is 7 and skip is 2, so copying starts at the left
  // deque's last item and then takes all 4 of the right. Without a maxlen nothing is skipped.
  std::size_t skip = a.maxlen && total > *a.maxlen ? total - *a.maxlen : 0;
  OwnedValues out(heap);
  out.items.reserve(total - skip);
  for (std::size_t i = skip; i < total; ++i) {
    if ((i & 4095) == 4095) OBRIX_TICK(ctx);
    out.items.push_back(heap.clone_value(i < a.len ? a.at(i) : b.at(i - a.len)));
  }
  return handled(new_deque(out.release(), a.maxlen, heap));
}

Result<Value, ExecError> repeat_deque(const DequeData& q, std::uint64_t n, ValueContext& ctx) {
  std::size_t len = q.len;
  OwnedValues copy(ctx.heap);
  copy.items.reserve(len);
  for (std::size_t i = 0; i < len; ++i) copy.items.push_back(ctx.heap.clone_value(q.at(i)));
  std::uint64_t full = sat_mul(len, n);
  // This return must come before the modulo arithmetic below, which would divide by zero for an
  // empty deque.
  if (n == 0 || len == 0) return new_deque({}, q.maxlen, ctx.heap);
  if (!q.maxlen) {
    if (auto e = precheck_bytes(ctx.heap, sat_mul(full, sizeof(Value)), kCheckedBytes)) return unexpected(std::move(*e));
    std::vector<Value> items = OBRIX_TRY(repeat_items(SeqRead{copy.items.data(), nullptr, len}, len, n, ctx));
    return new_deque(std::move(items), std::nullopt, ctx.heap);
  }
  // Bounded: only the last `keep` items of the full repetition survive.
  std::uint64_t keep = full < *q.maxlen ? full : *q.maxlen;
  if (auto e = precheck_bytes(ctx.heap, sat_mul(keep, sizeof(Value)), kCheckedBytes)) return unexpected(std::move(*e));
  // Picks the first source index so that the output ends on the last source item. For items A B C
  // and keep 5, start is (3 - 2) % 3 = 1, giving B C A B C. The outer modulo turns 3 into 0 when
  // keep is a multiple of len.
  std::size_t start = (len - keep % len) % len;
  OwnedValues out(ctx.heap);
  out.items.reserve(static_cast<std::size_t>(keep));
  for (std::uint64_t j = 0; j < keep; ++j) {
    if (j % len == 0) OBRIX_TICK(ctx);
    out.items.push_back(ctx.heap.clone_value(copy.items[(j % len + start) % len]));
  }
  return new_deque(out.release(), q.maxlen, ctx.heap);
}

}  // namespace obrix::arith
