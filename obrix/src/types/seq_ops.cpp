// `+` and `*` of the sequence types: the dispatch over str, bytes, list,
// tuple, namedtuple and deque. The bodies sit beside their types
// (str/text_concat_repeat.cpp, list_tuple/list_tuple_ops.cpp,
// collections/deque_ops.cpp); see seq_items.hpp.
#include "obrix/src/types/seq_items.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::arith {

// Decides whether + or * applies to a pair of sequence operands and passes them to the body for
// their type. An operand pair that does not fit yields not_handled rather than an error, which
// leaves the outcome to the caller. Text and bytes are tried first because they may be interned
// and have no heap entry; the other types are told apart by heap kind. For *, this test and the
// count conversion run before any copying.
bool is_repeatable(const Value& v, Heap& heap) {
  if (v.tag == ValueTag::InternString || v.tag == ValueTag::InternBytes) return true;
  switch (seq_kind_of(v, heap)) {
    case HeapKind::Str:
    case HeapKind::Bytes:
    case HeapKind::List:
    case HeapKind::Tuple:
    case HeapKind::NamedTuple:
    case HeapKind::Deque: return true;
    default: return false;
  }
}

// There are three outcomes: a count, an empty optional when v is not an integer, and an error when
// it is too large. Negative numbers count as 0, so -3 gives an empty sequence, and True counts as
// 1.
Result<std::optional<std::uint64_t>, ExecError> repeat_count(const Value& v, ValueContext& ctx) {
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool)
    return std::optional<std::uint64_t>(v.i < 0 ? 0 : static_cast<std::uint64_t>(v.i));
  if (const BigInt* b = long_int_of(v, ctx)) {
    if (b->sign() <= 0) return std::optional<std::uint64_t>(0);
    // One 64-bit digit is a count (up to 2**64 - 1, which the memory
    // pre-check then refuses); more digits are not.
    if (b->limb_count() > 1) return unexpected(overflow_error("cannot fit 'int' into an index-sized integer"));
    // The sign is positive and there is one limb, so this limb is the whole value. 2**64 would
    // need a second limb and has been refused above.
    return std::optional<std::uint64_t>(b->limb(0));
  }
  return std::optional<std::uint64_t>();
}

OpResult seq_add(const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  if (auto a = str_text(l, heap, ctx.interner)) {
    auto b = str_text(r, heap, ctx.interner);
    // A str with anything but a str stops here, so str + bytes is not handled.
    if (!b) return not_handled();
    Value v = OBRIX_TRY(concat_text(*a, *b, true, heap));
    return handled(v);
  }
  if (auto a = bytes_data(l, heap, ctx.interner)) {
    auto b = bytes_data(r, heap, ctx.interner);
    if (!b) return not_handled();
    Value v = OBRIX_TRY(concat_text(*a, *b, false, heap));
    return handled(v);
  }
  HeapKind lk = seq_kind_of(l, heap), rk = seq_kind_of(r, heap);
  if (lk == HeapKind::List && rk == HeapKind::List) return list_concat(l, r, ctx);
  // Tuples and namedtuples may be mixed in either order, while lists and deques need their own
  // kind on both sides.
  if (is_tuple_like(lk) && is_tuple_like(rk)) return tuple_concat(l, r, ctx);
  if (lk == HeapKind::Deque && rk == HeapKind::Deque) return deque_concat(l, r, ctx);
  return not_handled();
}

OpResult seq_repeat(const Value& seq, const Value& count, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  // The sequence is tested before the count is read. Otherwise 5 * 2**70 would raise the overflow
  // error of repeat_count instead of being left to another handler.
  if (!is_repeatable(seq, heap)) return not_handled();
  std::optional<std::uint64_t> n = OBRIX_TRY(repeat_count(count, ctx));
  if (!n) return not_handled();
  if (auto t = str_text(seq, heap, ctx.interner)) {
    // One copy of an immutable str is the str itself, so a new reference is enough.
    if (*n == 1) return handled(heap.clone_value(seq));
    Value v = OBRIX_TRY(repeat_text(*t, *n, true, heap));
    return handled(v);
  }
  if (auto b = bytes_data(seq, heap, ctx.interner)) {
    // Only heap bytes take this shortcut; interned bytes times 1 go through repeat_text.
    if (*n == 1 && seq.is_ref()) return handled(heap.clone_value(seq));
    Value v = OBRIX_TRY(repeat_text(*b, *n, false, heap));
    return handled(v);
  }
  // The value is surely a heap reference by now: interned str and bytes have returned above, and
  // is_repeatable refused the other immediates.
  HeapView view = heap.read(seq.heap_id());
  switch (view.kind()) {
    case HeapKind::List: return list_repeat(view.as<HeapKind::List>(), *n, ctx);
    case HeapKind::Tuple:
    case HeapKind::NamedTuple: return tuple_repeat(seq, view.data(), *n, ctx);
    case HeapKind::Deque: {
      Value v = OBRIX_TRY(repeat_deque(view.as<HeapKind::Deque>(), *n, ctx));
      return handled(v);
    }
    default: return not_handled();
  }
}

}  // namespace obrix::arith
