// map(function, iterable, *iterables): every call made at once, the
// results returned as a list.
#include <algorithm>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"

namespace obrix {

namespace {

// How many items an iterator still yields, when cheaply known.
std::size_t length_hint(Heap& heap, const Value& it) {
  // Zero stands for both unknown and empty; either way the caller only skips its presizing, so a
  // wrong zero costs speed, not correctness.
  if (!it.is_ref()) return 0;
  HeapData& d = heap.get(it.heap_id());
  switch (heap_kind(d)) {
    case HeapKind::ListIterator: {
      const auto& s = heap_get<HeapKind::ListIterator>(d);
      const auto& items = heap_get<HeapKind::List>(heap.get(s.container)).items;
      // The list can shrink while its iterator lives, and the subtraction is unsigned: index 5
      // over 3 items must give 0, not wrap round.
      return s.index < items.size() ? items.size() - s.index : 0;
    }
    case HeapKind::RangeIterator: return heap_get<HeapKind::RangeIterator>(d).remaining;
    default: return 0;
  }
}

constexpr std::size_t kMaxPresize = 65536;

}  // namespace

BuiltinResult builtin_map(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::map);
  OBRIX_TRY(bind_native_args(specs::map, args, bound, vm.interner));
  const Value fn = OBRIX_TRY(bound.required(0));
  const Value first = OBRIX_TRY(bound.required(1));
  const std::size_t n = 1 + bound.extra_count();

  std::vector<Value> iters;
  iters.reserve(n);
  std::vector<Value> out;
  // Runs on each way out, including the early returns inside OBRIX_TRY, so a failed call drops the
  // iterators and the results gathered so far.
  struct Release {
    Heap& heap;
    std::vector<Value>& a;
    std::vector<Value>& b;
    ~Release() {
      release_all(heap, a);
      release_all(heap, b);
    }
  } release{heap, iters, out};
  for (std::size_t i = 0; i < n; ++i) iters.push_back(OBRIX_TRY(py_iter(vm, i == 0 ? first : bound.extra()[i - 1])));

  // Only the first iterable is measured, so a shorter second one can leave part of the reserve
  // unused.
  const std::size_t hint = length_hint(heap, iters[0]);
  const std::size_t capacity = std::min(hint, kMaxPresize);
  // At 6250 items the estimate is 100000 bytes; smaller hints skip this check.
  if (hint >= 6251) {
    if (auto e = heap.check_memory_estimate(16 * capacity)) return unexpected(e->into_exec_error());
  }
  if (capacity != 0) {
    OBRIX_TRY(precheck_growth(heap, std::uint64_t{capacity} * sizeof(Value)));
    out.reserve(capacity);
  }

  while (true) {
    CallArgs call(heap);
    bool exhausted = false;
    // Items already taken in a round that ends early are not put back: over [1, 2] and [10], the 2
    // is consumed and no call follows.
    for (std::size_t i = 0; i < n; ++i) {
      auto item = i == 0 ? py_next(vm, iters[0]) : next_of_value(vm, iters[i]);
      if (!item.ok()) return unexpected(std::move(item).error());
      if (!*item) {
        exhausted = true;
        break;
      }
      call.push_pos(**item);
    }
    if (exhausted) break;
    Value result = OBRIX_TRY(call_function_sync(vm, "map()", fn, call));
    // The result is not in out yet, so release would miss it on this path.
    if (auto r = reserve_collected(heap, out); !r.ok()) {
      heap.drop_value(result);
      return unexpected(std::move(r).error());
    }
    out.push_back(result);
  }
  Value list = new_list_or_release(heap, out);
  return list;
}

}  // namespace obrix
