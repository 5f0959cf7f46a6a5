/*
 * Steps itertools objects: itertools_next reads the kind from the record and passes control to one
 * function for it, which returns the next value, or an empty Item at the end. All state is in the
 * shared ItertoolsData record, whose fields serve different purposes by kind. Pulling from an
 * inner iterator can re-enter the same object, so the functions look the record up again by id
 * afterwards. A source that has run out is marked by an Undefined field or the exhausted flag, so
 * it is not pulled again.
 */
#include "obrix/src/types/itertools/itertools_iter.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using Item = std::optional<Value>;

ItertoolsData& record(Heap& heap, HeapId id) { return *heap_get<HeapKind::Itertools>(heap.get(id)); }

// Releases a field and marks it empty.
void clear_field(Heap& heap, Value& field) {
  // The field is emptied before the drop, so the record never refers to a value already released.
  Value v = field;
  field = Value::undefined();
  heap.drop_value(v);
}

// next() of an iterator held in a field: a reference is held for the call,
// so re-entrant use of the same object cannot free it underneath.
Result<Item, ExecError> pull(VM& vm, const Value& field) {
  ValueGuard held(vm.heap, vm.heap.clone_value(field));
  return py_next(vm, held.get());
}

Result<Item, ExecError> count_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  ItertoolsData& t = record(heap, id);
  Value current = t.a;
  std::int64_t sum;
  // Small integers are added in place: 5 with step 2 returns 5 and stores 7. If the sum overflows
  // 64 bits, or other types are involved, the general addition below takes over.
  if (current.tag == ValueTag::Int && (t.b.tag == ValueTag::Int || t.b.tag == ValueTag::Bool) &&
      !__builtin_add_overflow(current.i, t.b.i, &sum)) {
    t.a = Value::integer(sum);
    return Item(current);
  }
  Value next = OBRIX_TRY(binary_op(BinOp::Add, current, t.b, vm));
  // The addition may have run other code, so the record is fetched again. If it failed, the stored
  // value is still the old one.
  ItertoolsData& t2 = record(heap, id);
  Value old = t2.a;
  t2.a = next;
  return Item(old);  // the record's reference passes to the caller
}

Result<Item, ExecError> repeat_next(VM& vm, HeapId id) {
  ItertoolsData& t = record(vm.heap, id);
  if (t.remaining == 0) return Item();
  // A negative count means no limit and is never changed; 0 means finished.
  if (t.remaining > 0) --t.remaining;
  return Item(vm.heap.clone_value(t.a));
}

Result<Item, ExecError> pairwise_pull(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  if (record(heap, id).b.tag == ValueTag::Undefined) return Item();
  Item item = OBRIX_TRY(pull(vm, record(heap, id).b));
  if (!item) {
    ItertoolsData& t = record(heap, id);
    // Clearing both fields makes the end final: later calls stop at the Undefined test above.
    clear_field(heap, t.b);
    clear_field(heap, t.a);
  }
  return item;
}

// Field a keeps the last item between calls, so the source 1, 2, 3 gives (1, 2) and then (2, 3).
// Only the first call pulls twice.
Result<Item, ExecError> pairwise_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  if (record(heap, id).a.tag == ValueTag::Undefined) {
    Item first = OBRIX_TRY(pairwise_pull(vm, id));
    if (!first) return Item();
    ItertoolsData& t = record(heap, id);
    clear_field(heap, t.a);
    t.a = *first;
  }
  Item second = OBRIX_TRY(pairwise_pull(vm, id));
  if (!second) return Item();
  ItertoolsData& t = record(heap, id);
  Value previous = t.a;
  // The second item is needed twice, in the record and in the tuple, so it gets an extra
  // reference. The previous item's reference simply moves into the tuple.
  t.a = heap.clone_value(*second);
  std::vector<Value> pair{previous, *second};
  return Item(heap.alloc_tuple(std::move(pair)));
}

Result<Item, ExecError> compress_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  while (true) {
    if (record(heap, id).exhausted) return Item();
    Item data = OBRIX_TRY(pull(vm, record(heap, id).a));
    if (!data) {
      record(heap, id).exhausted = true;
      return Item();
    }
    ValueGuard dg(heap, *data);
    // Data is pulled before its selector, so when the selectors run out first, one more data item
    // has been consumed; its guard drops it.
    Item selector = OBRIX_TRY(pull(vm, record(heap, id).b));
    if (!selector) {
      record(heap, id).exhausted = true;
      return Item();
    }
    ValueGuard sg(heap, *selector);
    bool keep = OBRIX_TRY(py_bool(sg.get(), heap, vm.interner));
    if (keep) return Item(dg.release());
  }
}

// CPython's order: skip up to the next position, then stop at `stop`.
Result<Item, ExecError> islice_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  auto finish = [&]() -> Result<Item, ExecError> {
    clear_field(heap, record(heap, id).b);
    return Item();
  };
  while (true) {
    ItertoolsData& t = record(heap, id);
    if (t.b.tag == ValueTag::Undefined) return Item();
    // Here remaining counts the items pulled so far and next is the position to return. With next
    // 1, stop 5 and step 3, positions 1 and 4 are returned and 0, 2 and 3 are dropped.
    const bool skipping = t.remaining < t.next;
    if (!skipping && t.stop >= 0 && t.remaining >= t.stop) return finish();
    Item item = OBRIX_TRY(pull(vm, t.b));
    if (!item) return finish();
    ItertoolsData& t2 = record(heap, id);
    ++t2.remaining;
    if (skipping) {
      heap.drop_value(*item);
      continue;
    }
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Held at the maximum instead of overflowing, then cut back to stop. In the example 4 + 3 = 7
    // becomes 5, so the following call ends without pulling past stop. A negative stop means no
    // limit.
    t2.next = t2.next > max - t2.step ? max : t2.next + t2.step;
    if (t2.stop >= 0 && t2.next > t2.stop) t2.next = t2.stop;
    return item;
  }
}

Result<Item, ExecError> chain_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  while (true) {
    ItertoolsData& t = record(heap, id);
    if (t.exhausted) return Item();
    if (t.a.tag != ValueTag::Undefined) {
      Item item = OBRIX_TRY(pull(vm, t.a));
      if (item) return item;
      // The current source is used up; the next pass opens the one after it.
      clear_field(heap, record(heap, id).a);
      continue;
    }
    ItertoolsData& r = record(heap, id);
    if (static_cast<std::size_t>(r.next) >= r.items.size()) {
      r.exhausted = true;
      // Each slot was emptied when its source was taken, so no references are lost here.
      r.items.clear();
      return Item();
    }
    ValueGuard source(heap, r.items[static_cast<std::size_t>(r.next)]);
    // The source leaves its slot and the index moves on before py_iter runs, so a source that
    // can't be iterated is not tried again.
    r.items[static_cast<std::size_t>(r.next)] = Value::undefined();
    ++r.next;
    Value it = OBRIX_TRY(py_iter(vm, source.get()));
    ItertoolsData& r2 = record(heap, id);
    clear_field(heap, r2.a);
    r2.a = it;
  }
}

// While the source in b lasts, each item is returned and also saved; then the saved items repeat
// from the start. An empty source saves nothing and ends at once.
Result<Item, ExecError> cycle_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  if (record(heap, id).b.tag != ValueTag::Undefined) {
    Item item = OBRIX_TRY(pull(vm, record(heap, id).b));
    ItertoolsData& t = record(heap, id);
    if (item) {
      // The saved copy grows within the memory budget.
      if (t.items.size() == t.items.capacity()) {
        // Asks for as much again as the vector holds, at least 4 values. On refusal the pulled
        // item is dropped, as only the error is returned.
        if (auto r = precheck_growth(heap, std::max<std::size_t>(t.items.capacity(), 4) * sizeof(Value)); !r.ok()) {
          heap.drop_value(*item);
          return unexpected(std::move(r).error());
        }
        t.items.push_back(heap.clone_value(*item));
        heap.recharge(id);
      } else {
        t.items.push_back(heap.clone_value(*item));
      }
      return item;
    }
    clear_field(heap, t.b);
  }
  ItertoolsData& t = record(heap, id);
  if (t.items.empty()) return Item();
  if (static_cast<std::size_t>(t.next) >= t.items.size()) t.next = 0;
  return Item(heap.clone_value(t.items[static_cast<std::size_t>(t.next++)]));
}

}  // namespace

Result<std::optional<Value>, ExecError> itertools_next(VM& vm, HeapId it) {
  const ItertoolsKind kind = record(vm.heap, it).kind;
  // These two pull from no inner iterator, so they return before the recursion level is counted.
  if (kind == ItertoolsKind::Count) return count_next(vm, it);
  if (kind == ItertoolsKind::Repeat) return repeat_next(vm, it);
  // The others step an inner iterator natively: nested objects recurse on
  // the native stack, so each step counts as one level of recursion.
  OBRIX_ENTER_NESTED(vm);
  switch (kind) {
    case ItertoolsKind::Count:
    case ItertoolsKind::Repeat: break;
    case ItertoolsKind::Pairwise: return pairwise_next(vm, it);
    case ItertoolsKind::Compress: return compress_next(vm, it);
    case ItertoolsKind::Islice: return islice_next(vm, it);
    case ItertoolsKind::Chain: return chain_next(vm, it);
    case ItertoolsKind::Cycle: return cycle_next(vm, it);
  }
  throw InternalError("itertools object of an unknown kind");
}

}  // namespace obrix
