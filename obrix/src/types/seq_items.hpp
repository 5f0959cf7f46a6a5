#pragma once
// Item copies shared by the sequence operator bodies (list_tuple/,
// collections/ deque): owned item vectors released on error, the
// per-item memory pre-check, timed clone loops and the new containers,
// and the per-type bodies of `+` and `*` that seq_ops.cpp dispatches to.
#include <optional>
#include <vector>

#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::arith {

// Owned values released on scope exit unless handed over.
class OwnedValues {
 public:
  explicit OwnedValues(Heap& heap) noexcept : heap_(heap) {}
  OwnedValues(const OwnedValues&) = delete;
  OwnedValues& operator=(const OwnedValues&) = delete;
  ~OwnedValues() {
    for (const Value& v : items) heap_.drop_value(v);
  }
  std::vector<Value> release() noexcept { return std::move(items); }
  bool any_ref() const noexcept {
    for (const Value& v : items)
      if (v.is_ref()) return true;
    return false;
  }
  std::vector<Value> items;

 private:
  Heap& heap_;
};

// The heap kind of a sequence operand; Itertools (never a sequence here)
// for an immediate.
inline HeapKind seq_kind_of(const Value& v, Heap& heap) {
  return v.is_ref() ? heap.kind(v.heap_id()) : HeapKind::Itertools;
}
inline bool is_tuple_like(HeapKind k) { return k == HeapKind::Tuple || k == HeapKind::NamedTuple; }

// The 16-byte-per-item pre-check of an item copy.
std::optional<ExecError> precheck_items(Heap& heap, std::uint64_t count);
// Appends new references to `items`; long copies check the clock now and
// then (no user code runs, so `items` cannot change meanwhile).
Result<void, ExecError> append_clones(std::vector<Value>& out, const SeqRead& items, std::size_t n, ValueContext& ctx);
// n copies of `items` (n * len items, pre-checked by the caller), one time
// check per copy.
Result<std::vector<Value>, ExecError> repeat_items(const SeqRead& items, std::size_t len, std::uint64_t n,
                                                   ValueContext& ctx);

Value new_list(std::vector<Value>&& items, bool refs, Heap& heap);
Value new_deque(std::vector<Value>&& items, std::optional<std::size_t> maxlen, Heap& heap);

// ---- per-type bodies of `+` and `*` ------------------------------------------

// str + str and bytes + bytes, and their repetitions (str/text_concat_repeat.cpp).
Result<Value, ExecError> concat_text(std::string_view a, std::string_view b, bool is_str, Heap& heap);
Result<Value, ExecError> repeat_text(std::string_view text, std::uint64_t n, bool is_str, Heap& heap);
// list + list, tuple-like + tuple-like, and their repetitions
// (list_tuple/list_tuple_ops.cpp).
OpResult list_concat(const Value& l, const Value& r, ValueContext& ctx);
OpResult tuple_concat(const Value& l, const Value& r, ValueContext& ctx);
OpResult list_repeat(const ListData& l, std::uint64_t count, ValueContext& ctx);
OpResult tuple_repeat(const Value& seq, HeapData& d, std::uint64_t count, ValueContext& ctx);
// deque + deque and deque * n (collections/deque_ops.cpp).
OpResult deque_concat(const Value& l, const Value& r, ValueContext& ctx);
Result<Value, ExecError> repeat_deque(const DequeData& q, std::uint64_t n, ValueContext& ctx);

}  // namespace obrix::arith
