#pragma once
// Steps through an iterable's items as iter() and next() do. A list, a
// tuple or an ASCII str is read by position, without an iterator entry: a
// list's length is read again at every step, so a list that user code (a
// key function, an `__add__`) grows or shrinks meanwhile is walked as its
// iterator would walk it. The iterable is borrowed and must outlive the walk.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

class ItemWalk {
 public:
  explicit ItemWalk(VM& vm) : vm_(vm), it_(vm.heap, Value::undefined()) {}

  // iter() of `iterable` (its TypeError included).
  Result<void, ExecError> start(const Value& iterable) {
    if (iterable.is_ref()) {
      const HeapKind k = vm_.heap.kind(iterable.heap_id());
      if (k == HeapKind::List || k == HeapKind::Tuple) {
        seq_ = iterable.heap_id();
        return {};
      }
    }
    if (const auto t = str_text(iterable, vm_.heap, vm_.interner); t && is_ascii(*t)) {
      text_ = iterable;
      return {};
    }
    it_.reset(OBRIX_TRY(py_iter(vm_, iterable)));
    return {};
  }

  // The next item (owned), nullopt once exhausted. Position reads tick the
  // time check in batches, iterators at every step as next() does.
  [[gnu::always_inline]] Result<std::optional<Value>, ExecError> next() {
    if (!text_.is_undefined()) {
      OBRIX_TRY(tick());
      const Value c = char_at_index();
      if (c.is_undefined()) return std::optional<Value>();
      ++index_;
      return std::optional<Value>(c);
    }
    if (!seq_) return py_next(vm_, it_.get());
    OBRIX_TRY(tick());
    const Value p = at_index();
    if (p.is_undefined()) return std::optional<Value>();
    ++index_;
    return std::optional<Value>(vm_.heap.clone_value(p));
  }

  // How many items a list, tuple or str still has (0 for other iterables).
  std::size_t size_hint() {
    if (!text_.is_undefined()) return str_text(text_, vm_.heap, vm_.interner)->size() - index_;
    if (seq_) return seq_items(vm_.heap.get(*seq_))->size() - index_;
    return 0;
  }

  // For a list or tuple: the next item, borrowed and taken only by `skip`
  // (valid until user code runs), or Undefined at its end; Undefined always
  // for other iterables. Native loops use it to read items they handle inline.
  [[gnu::always_inline]] Value peek() { return seq_ ? at_index() : Value::undefined(); }
  // Takes the item `peek` showed (ticking the time check).
  [[gnu::always_inline]] Result<void, ExecError> skip() {
    ++index_;
    return tick();
  }

 private:
  static constexpr std::uint64_t kTickBatch = 32;

  [[gnu::always_inline]] Result<void, ExecError> tick() {
    if ((++steps_ & (kTickBatch - 1)) == 0) [[unlikely]]
      if (auto e = vm_.heap.check_time_n(kTickBatch)) return unexpected(e->into_exec_error());
    return {};
  }

  static bool is_ascii(std::string_view t) noexcept {
    for (unsigned char c : t)
      if (c >= 128) return false;
    return true;
  }
  // The one-character str at the position of an ASCII text (its text read
  // again at each step, as its iterator reads it), or Undefined at its end.
  Value char_at_index() {
    const std::string_view t = *str_text(text_, vm_.heap, vm_.interner);
    return index_ < t.size() ? Value::intern_string(static_cast<unsigned char>(t[index_])) : Value::undefined();
  }
  [[gnu::always_inline]] Value at_index() {
    const SeqRead items = *seq_items(vm_.heap.get(*seq_));
    return index_ < items.size() ? items[index_] : Value::undefined();
  }
  VM& vm_;
  ValueGuard it_;
  std::optional<HeapId> seq_;
  Value text_ = Value::undefined();  // an ASCII str read by position (borrowed)
  std::size_t index_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace obrix
