#pragma once
// Timed walks over tuple and namedtuple items, and the namedtuple item copy
// with its memory pre-check. (Dict and set walks: types/dict/dict_ops.hpp and
// types/set/set_ops.hpp.)
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

// Each step releases the item held from the previous step, runs the time
// check and holds (a new reference to) the next item. Call `finish` when
// the walk stops.
class TimedTupleIter {
 public:
  explicit TimedTupleIter(HeapId tuple) noexcept : container_(tuple) {}
  // The next item (borrowed; valid until the next step), nullptr at the end.
  Result<const Value*, ExecError> next(ValueContext& ctx);
  void finish(Heap& heap) {
    Value v = held_;
    held_ = Value::undefined();
    heap.drop_value(v);
  }

 private:
  HeapId container_;
  std::size_t next_ = 0;
  Value held_ = Value::undefined();
};
// The same over a namedtuple's items.
using TimedNamedTupleIter = TimedTupleIter;

// Finishes a timed walk (tuple, dict or set) when the scope ends, on every
// return path.
template <class Iter>
class FinishWalk {
 public:
  FinishWalk(Iter& it, Heap& heap) noexcept : it_(it), heap_(heap) {}
  FinishWalk(const FinishWalk&) = delete;
  FinishWalk& operator=(const FinishWalk&) = delete;
  ~FinishWalk() { it_.finish(heap_); }

 private:
  Iter& it_;
  Heap& heap_;
};

// New references to a tuple's or namedtuple's items, after the memory
// pre-check of 16 bytes per item.
Result<std::vector<Value>, ExecError> clone_tuple_items(HeapId tuple, ValueContext& ctx);

}  // namespace obrix
