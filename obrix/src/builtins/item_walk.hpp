#pragma once
// Steps through an iterable's items as iter() and next() do. A list or a
// tuple is read by position, without an iterator entry: a list's length is
// read again at every step, so a list that user code (a key function, an
// `__add__`) grows or shrinks meanwhile is walked as its iterator would walk
// it. The iterable is borrowed and must outlive the walk.
#include <cstdint>
#include <optional>
#include <span>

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
    it_.reset(OBRIX_TRY(py_iter(vm_, iterable)));
    return {};
  }

  // The next item (owned), nullopt once exhausted. Position reads tick the
  // time check in batches, iterators at every step as next() does.
  [[gnu::always_inline]] Result<std::optional<Value>, ExecError> next() {
    if (!seq_) return py_next(vm_, it_.get());
    OBRIX_TRY(tick());
    const Value p = at_index();
    if (p.is_undefined()) return std::optional<Value>();
    ++index_;
    return std::optional<Value>(vm_.heap.clone_value(p));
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

  [[gnu::always_inline]] Value at_index() {
    const SeqRead items = *seq_items(vm_.heap.get(*seq_));
    return index_ < items.size() ? items[index_] : Value::undefined();
  }
  VM& vm_;
  ValueGuard it_;
  std::optional<HeapId> seq_;
  std::size_t index_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace obrix
