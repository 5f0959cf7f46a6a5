// collections.deque: a ring buffer of values, bounded by `maxlen` or not.
#include "obrix/src/types/collections/deque.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// The reference is borrowed from the heap. item_matches and deque_remove fetch it again after a
// comparison instead of relying on one taken before.
DequeData& deque_at(Heap& heap, HeapId id) { return heap_get<HeapKind::Deque>(heap.get(id)); }

// Maps logical position i to its place in the ring: with head 3 and 4 slots, position 2 is at (3 +
// 2) % 4 = 1. The buffer must not be empty, as the modulus would be zero.
std::size_t slot(const DequeData& q, std::size_t i) { return (q.head + i) % q.buf.size(); }

// Makes room for one more item: the ring doubles (at least 4 slots), its
// growth counted against the memory budget first.
Result<void, ExecError> reserve_one(Heap& heap, HeapId id) {
  DequeData& q = deque_at(heap, id);
  if (q.len < q.buf.size()) return {};
  const std::size_t cap = std::max<std::size_t>(q.buf.size() * 2, 4);
  // Checked before anything is allocated, so a refusal leaves the deque unchanged.
  OBRIX_TRY(precheck_growth(heap, (cap - q.buf.size()) * sizeof(Value)));
  std::vector<Value> fresh(cap, Value::undefined());
  // Items are laid out in logical order, which is why head restarts at 0. With 4 full slots and
  // head 2, slots 2, 3, 0, 1 go to 0, 1, 2, 3 of the new 8. The references just change place; none
  // is cloned or dropped.
  for (std::size_t i = 0; i < q.len; ++i) fresh[i] = q.buf[slot(q, i)];
  q.buf.swap(fresh);
  q.head = 0;
  heap.recharge(id);
  return {};
}

// Needs len > 0, which callers check. Ownership goes to the caller, and the vacated slot becomes
// undefined so the ring no longer holds the reference. The version is left for callers to raise.
Value take_front(DequeData& q) {
  Value v = q.buf[q.head];
  q.buf[q.head] = Value::undefined();
  q.head = (q.head + 1) % q.buf.size();
  --q.len;
  return v;
}

// Counterpart of take_front for the last item. head does not move; only len shrinks, and the same
// precondition holds.
Value take_back(DequeData& q) {
  std::size_t s = slot(q, q.len - 1);
  Value v = q.buf[s];
  q.buf[s] = Value::undefined();
  --q.len;
  return v;
}

// Needs a free slot, from reserve_one or from a take just before. The buffer size is added before
// 1 is subtracted because head is unsigned: from head 0 with 4 slots, (0 + 4 - 1) % 4 = 3.
void put_front(DequeData& q, Value v) {
  q.head = (q.head + q.buf.size() - 1) % q.buf.size();
  q.buf[q.head] = v;
  ++q.len;
}

// Position len is the first free slot after the last item, so this also needs a ring that is not
// full.
void put_back(DequeData& q, Value v) {
  q.buf[slot(q, q.len)] = v;
  ++q.len;
}

// Pushes an owned value; an item trimmed by `maxlen` is released.
Result<void, ExecError> push(Heap& heap, HeapId id, Value v, bool left) {
  if (auto r = reserve_one(heap, id); !r.ok()) {
    // The value is dropped on failure too, so callers hand over ownership whatever the outcome.
    // deque_extend relies on this when it cleans up.
    heap.drop_value(v);
    return r;
  }
  DequeData& q = deque_at(heap, id);
  if (v.is_ref()) q.contains_refs = true;
  if (left) put_front(q, v);
  else put_back(q, v);
  ++q.version;
  // The new item goes in first and the opposite end is trimmed afterwards. With maxlen 3,
  // appending 4 to [1, 2, 3] briefly gives four items, then drops 1. With maxlen 0, the new item
  // itself is the one trimmed.
  if (q.maxlen && q.len > *q.maxlen) heap.drop_value(left ? take_back(q) : take_front(q));
  return {};
}

// Positions start..stop of `deque_index_bound`: absent gives the default.
Result<std::size_t, ExecError> index_bound(VM& vm, const Value* v, std::size_t dflt, std::size_t len) {
  if (v == nullptr) return dflt;
  // Out-of-range bounds are clamped, not rejected. For length 5, -2 becomes 3, -9 becomes 0 and 9
  // becomes 5.
  auto clamp = [len](std::int64_t i) -> std::size_t {
    if (i < 0) return i + static_cast<std::int64_t>(len) > 0 ? static_cast<std::size_t>(i + static_cast<std::int64_t>(len)) : 0;
    return std::min(static_cast<std::size_t>(i), len);
  };
  if (v->tag == ValueTag::Int || v->tag == ValueTag::Bool) return clamp(v->i);
  if (const BigInt* b = big_int_of(*v, vm.heap, vm.interner)) {
    if (b->fits_i64()) return clamp(b->to_i64());
    // An integer too large for 64 bits lies beyond either end, so its sign alone decides between 0
    // and len.
    return b->sign() < 0 ? std::size_t{0} : len;
  }
  return unexpected(exc_error(ExcType::TypeError, "slice indices must be integers or have an __index__ method"));
}

// Compares item i (left operand) with x; RuntimeError when user __eq__
// changed the deque meanwhile.
Result<bool, ExecError> item_matches(VM& vm, HeapId id, std::size_t i, const Value& x) {
  Heap& heap = vm.heap;
  DequeData& q = deque_at(heap, id);
  const Value& item = q.buf[slot(q, i)];
  if (item.eq_immediate(x)) return true;
  // Two immediate ints that failed the test above must differ, so the general comparison is
  // skipped.
  if (item.tag == ValueTag::Int && x.tag == ValueTag::Int) return false;
  const std::uint64_t version = q.version;
  // The comparison may run a program's __eq__, which could remove this item from the deque. The
  // extra reference keeps it alive until the comparison returns, and the version check notices
  // pushes and pops made meanwhile.
  ValueGuard held(heap, heap.clone_value(item));
  bool eq = OBRIX_TRY(py_eq_bool(held.get(), x, vm));
  if (deque_at(heap, id).version != version)
    return unexpected(exc_error(ExcType::RuntimeError, "deque mutated during iteration"));
  return eq;
}

// Inserts before position p by opening an undefined slot at the nearer end and shifting the items
// between that end and p.
Result<Value, ExecError> deque_insert(VM& vm, HeapId id, CallArgs& args) {
  BoundArgs b(vm.heap, specs::deque_insert);
  OBRIX_TRY(bind_native_args(specs::deque_insert, args, b, vm.interner));
  Heap& heap = vm.heap;
  {
    const DequeData& q = deque_at(heap, id);
    // A full bounded deque refuses an insert, whereas push would trim the opposite end.
    if (q.maxlen && q.len >= *q.maxlen)
      return unexpected(exc_error(ExcType::IndexError, "deque already at its maximum size"));
  }
  std::int64_t i = OBRIX_TRY(index_arg(b.get(0), vm, true));
  OBRIX_TRY(reserve_one(heap, id));
  DequeData& q = deque_at(heap, id);
  const auto len = static_cast<std::int64_t>(q.len);
  // Positions past either end are clamped: for length 4, -1 gives 3, -9 gives 0 and 9 gives 4.
  const std::size_t p = static_cast<std::size_t>(i < 0 ? std::max<std::int64_t>(len + i, 0) : std::min(i, len));
  // take moves the reference out of the bound arguments, so the deque becomes its owner.
  Value x = b.take(1);
  if (x.is_ref()) q.contains_refs = true;
  // The shorter side moves by one slot.
  if (p < q.len - p) {
    put_front(q, Value::undefined());
    for (std::size_t k = 0; k < p; ++k) q.buf[slot(q, k)] = q.buf[slot(q, k + 1)];
  } else {
    put_back(q, Value::undefined());
    // Runs from the end towards p so that each item is copied before its slot is overwritten. At p
    // = 3, [a, b, c, d, _] first moves d to position 4, then x goes to position 3.
    for (std::size_t k = q.len - 1; k > p; --k) q.buf[slot(q, k)] = q.buf[slot(q, k - 1)];
  }
  q.buf[slot(q, p)] = x;
  ++q.version;
  return Value::none();
}

// Searches from the front, with the stored item as the left operand, and removes only the first
// match. item_matches reports a mutation as an error before any slot is changed.
Result<Value, ExecError> deque_remove(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_arg(args, "deque.remove"));
  Heap& heap = vm.heap;
  const Value& x = args.pos(0);
  const std::size_t n = deque_at(heap, id).len;
  for (std::size_t i = 0; i < n && i < deque_at(heap, id).len; ++i) {
    OBRIX_TICK(vm);
    bool eq = OBRIX_TRY(item_matches(vm, id, i, x));
    if (!eq) continue;
    DequeData& q = deque_at(heap, id);
    Value removed = q.buf[slot(q, i)];
    // The gap is closed from the shorter side. Removing position 1 of five items compares 1 with
    // 3, so the item in front moves up one place and head advances; otherwise the items behind
    // move down.
    if (i < q.len - 1 - i) {
      for (std::size_t k = i; k > 0; --k) q.buf[slot(q, k)] = q.buf[slot(q, k - 1)];
      q.buf[q.head] = Value::undefined();
      q.head = (q.head + 1) % q.buf.size();
    } else {
      for (std::size_t k = i; k + 1 < q.len; ++k) q.buf[slot(q, k)] = q.buf[slot(q, k + 1)];
      q.buf[slot(q, q.len - 1)] = Value::undefined();
    }
    --q.len;
    ++q.version;
    // The removed value is dropped last, once length, slots and version are all consistent.
    heap.drop_value(removed);
    return Value::none();
  }
  return unexpected(exc_error(ExcType::ValueError, "deque.remove(x): x not in deque"));
}

Result<Value, ExecError> deque_index(VM& vm, HeapId id, CallArgs& args) {
  BoundArgs b(vm.heap, specs::deque_index);
  OBRIX_TRY(bind_native_args(specs::deque_index, args, b, vm.interner));
  const std::size_t len = deque_at(vm.heap, id).len;
  // Both bounds are resolved against the length on entry. If start is at or past stop, the loop
  // does not run and the search ends in ValueError.
  std::size_t start = OBRIX_TRY(index_bound(vm, b.has(1) ? &b.get(1) : nullptr, 0, len));
  std::size_t stop = OBRIX_TRY(index_bound(vm, b.has(2) ? &b.get(2) : nullptr, len, len));
  for (std::size_t i = start; i < stop && i < deque_at(vm.heap, id).len; ++i) {
    OBRIX_TICK(vm);
    bool eq = OBRIX_TRY(item_matches(vm, id, i, b.get(0)));
    if (eq) return Value::integer(static_cast<std::int64_t>(i));
  }
  return unexpected(exc_error(ExcType::ValueError, "deque.index(x): x not in deque"));
}

// Uses item_matches for each position, so a change made by __eq__ during the count raises an error
// instead of giving a total over two different states.
Result<Value, ExecError> deque_count(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_arg(args, "deque.count"));
  const std::size_t n = deque_at(vm.heap, id).len;
  std::int64_t count = 0;
  for (std::size_t i = 0; i < n && i < deque_at(vm.heap, id).len; ++i) {
    OBRIX_TICK(vm);
    bool eq = OBRIX_TRY(item_matches(vm, id, i, args.pos(0)));
    if (eq) ++count;
  }
  return Value::integer(count);
}

Result<Value, ExecError> deque_rotate(VM& vm, HeapId id, CallArgs& args) {
  BoundArgs b(vm.heap, specs::deque_rotate);
  OBRIX_TRY(bind_native_args(specs::deque_rotate, args, b, vm.interner));
  std::int64_t n = 1;
  if (b.has(0)) n = OBRIX_TRY(index_arg(b.get(0), vm, true));
  DequeData& q = deque_at(vm.heap, id);
  if (q.len < 2) return Value::none();
  ++q.version;
  const auto len = static_cast<std::int64_t>(q.len);
  // The remainder of a negative number is negative in C++, so len is added before the second
  // remainder. With length 5, n = 7 gives k = 2 and n = -1 gives k = 4.
  const auto k = static_cast<std::size_t>(((n % len) + len) % len);
  // Moves whichever count is smaller, k items from back to front or len - k from front to back.
  // For length 5 and k = 4, one item goes from front to back. Each take frees a slot before the
  // matching put, so even a full ring needs no growth.
  if (k <= q.len - k) {
    for (std::size_t i = 0; i < k; ++i) put_front(q, take_back(q));
  } else {
    for (std::size_t i = 0; i < q.len - k; ++i) put_back(q, take_front(q));
  }
  return Value::none();
}

Result<Value, ExecError> deque_pop(VM& vm, HeapId id, CallArgs& args, bool left) {
  OBRIX_TRY(expect_no_args(args, left ? "deque.popleft" : "deque.pop"));
  return deque_take(vm.heap, id, left);
}

// Moves the items into a separate vector before dropping any, so the deque is already empty when
// the values are released. The buffer keeps its capacity for later pushes.
Result<Value, ExecError> deque_clear(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "deque.clear"));
  DequeData& q = deque_at(vm.heap, id);
  if (q.len == 0) return Value::none();
  ++q.version;
  std::vector<Value> drained;
  drained.reserve(q.len);
  while (q.len > 0) drained.push_back(take_front(q));
  q.head = 0;
  vm.heap.drop_values(drained);
  return Value::none();
}

Result<Value, ExecError> deque_reverse(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "deque.reverse"));
  DequeData& q = deque_at(vm.heap, id);
  // j is one past the right-hand item, so an empty deque needs no len - 1, which would wrap. With
  // five items, positions 0 and 4, then 1 and 3 are swapped, and the middle one stays.
  for (std::size_t i = 0, j = q.len; i + 1 < j; ++i, --j) std::swap(q.buf[slot(q, i)], q.buf[slot(q, j - 1)]);
  return Value::none();
}

}  // namespace

namespace {

// The logical position a subscript key names.
Result<std::size_t, ExecError> deque_key_index(VM& vm, const DequeData& q, const Value& key) {
  auto given = OBRIX_TRY(int_arg_from_value(key, vm.heap, vm.interner, index_size_error));
  if (!given)
    return unexpected(exc_error(ExcType::TypeError,
                                fmt::format("sequence index must be integer, not '{}'", vm.type_name_of(key))));
  std::int64_t i = *given;
  // A negative key counts from the end, but unlike index_bound nothing is clamped. For length 3,
  // -1 names position 2, while -4 and 3 are both out of range.
  if (i < 0) i += static_cast<std::int64_t>(q.len);
  if (i < 0 || static_cast<std::uint64_t>(i) >= q.len)
    return unexpected(exc_error(ExcType::IndexError, "deque index out of range"));
  return static_cast<std::size_t>(i);
}

}  // namespace

Result<Value, ExecError> deque_getitem(VM& vm, HeapId id, const Value& key) {
  const DequeData& q = deque_at(vm.heap, id);
  const std::size_t i = OBRIX_TRY(deque_key_index(vm, q, key));
  // The deque keeps its own reference; the caller receives a new one.
  return vm.heap.clone_value(q.at(i));
}

Result<void, ExecError> deque_setitem(VM& vm, HeapId id, const Value& key, Value value) {
  // This function owns value from the start, so a bad key drops it through the guard.
  ValueGuard vg(vm.heap, value);
  DequeData& q = deque_at(vm.heap, id);
  const std::size_t i = OBRIX_TRY(deque_key_index(vm, q, key));
  Value& cell = q.buf[slot(q, i)];
  const Value old = cell;
  cell = vg.release();
  if (cell.is_ref()) q.contains_refs = true;
  // The old item is dropped only after its replacement is in place, so the cell does not hold a
  // released reference.
  vm.heap.drop_value(old);
  return {};
}

// Takes ownership of the items and keeps the last maxlen of them: five items with maxlen 3 lose
// the first two. The vector becomes the ring itself, exactly full, so the next push has to grow
// it.
Value deque_from_values(Heap& heap, std::vector<Value>&& items, std::optional<std::size_t> maxlen) {
  DequeData q;
  q.maxlen = maxlen;
  std::size_t drop = maxlen && items.size() > *maxlen ? items.size() - *maxlen : 0;
  for (std::size_t i = 0; i < drop; ++i) heap.drop_value(items[i]);
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(drop));
  q.len = items.size();
  q.contains_refs = any_ref(items.data(), items.size());
  q.buf = std::move(items);
  return heap.allocate_value(make_heap_data<HeapKind::Deque>(std::move(q)));
}

Result<std::vector<Value>, ExecError> deque_clone_items(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  const DequeData& q = deque_at(heap, id);
  // The estimate is checked before the first clone, so a refusal leaves no references to undo.
  OBRIX_TRY(check_values_estimate(heap, q.len, true));
  std::vector<Value> out;
  out.reserve(q.len);
  for (std::size_t i = 0; i < q.len; ++i) out.push_back(heap.clone_value(q.at(i)));
  return out;
}

// Consumes iterable and pushes its items one at a time, so an error part-way leaves the earlier
// ones in place. With left set, each item goes in front of the previous one: extending [3] with 1,
// 2 gives [2, 1, 3].
Result<void, ExecError> deque_extend(VM& vm, HeapId id, Value iterable, bool left) {
  Heap& heap = vm.heap;
  ValueGuard ig(heap, iterable);
  // Extending a deque with itself works from cloned items, because pushing while iterating over
  // the same ring would change what is being read.
  if (iterable.is_ref() && iterable.heap_id() == id) {
    std::vector<Value> copy;
    const DequeData& q = deque_at(heap, id);
    copy.reserve(q.len);
    for (std::size_t i = 0; i < q.len; ++i) copy.push_back(heap.clone_value(q.at(i)));
    for (std::size_t i = 0; i < copy.size(); ++i) {
      Result<void, ExecError> r;
      // The tick runs on every 1024th item, first at i = 1023. When it fails, the current item has
      // not been given to push and must be dropped here.
      if (auto e = (i & 1023) == 1023 ? vm.tick() : std::nullopt) {
        heap.drop_value(copy[i]);
        r = unexpected(std::move(*e));
      } else {
        r = push(heap, id, copy[i], left);
      }
      if (!r.ok()) {
        // Drops only the items after i, since item i was consumed either by push or by the failed
        // tick.
        for (std::size_t j = i + 1; j < copy.size(); ++j) heap.drop_value(copy[j]);
        return r;
      }
    }
    return {};
  }
  ValueGuard it(heap, OBRIX_TRY(py_iter(vm, iterable)));
  std::uint64_t estimate = iter_len_hint(it.get(), heap);
  // A bounded deque keeps at most maxlen items however long the iterable is, so the estimate is
  // lowered to that.
  if (const auto& m = deque_at(heap, id).maxlen; m && *m < estimate) estimate = *m;
  OBRIX_TRY(check_values_estimate(heap, estimate));
  while (true) {
    auto item = OBRIX_TRY(py_next(vm, it.get()));
    if (!item) return {};
    OBRIX_TRY(push(heap, id, *item, left));
  }
}

Result<void, ExecError> deque_push(Heap& heap, HeapId id, Value v, bool left) { return push(heap, id, v, left); }

// Passes the item's reference to the caller, from the front when left is set and otherwise from
// the back. An empty deque gives IndexError with the version unchanged.
Result<Value, ExecError> deque_take(Heap& heap, HeapId id, bool left) {
  DequeData& q = deque_at(heap, id);
  if (q.len == 0) return unexpected(exc_error(ExcType::IndexError, "pop from an empty deque"));
  ++q.version;
  return left ? take_front(q) : take_back(q);
}

// Selects the method by its interned name. The append and extend cases return directly, as their
// helpers give no value; the others store their result in r, and errors are passed on after the
// switch.
CallOutcome call_deque_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  Result<Value, ExecError> r = Value::none();
  switch (name) {
    case sid(StaticStrings::Append):
    case sid(StaticStrings::Appendleft): {
      const bool left = name == sid(StaticStrings::Appendleft);
      OBRIX_TRY(expect_one_arg(args, left ? "deque.appendleft" : "deque.append"));
      OBRIX_TRY(push(heap, self, args.take_pos(0), left));
      return CallResult::of(Value::none());
    }
    case sid(StaticStrings::Extend):
    case sid(StaticStrings::Extendleft): {
      const bool left = name == sid(StaticStrings::Extendleft);
      OBRIX_TRY(expect_one_arg(args, left ? "deque.extendleft" : "deque.extend"));
      OBRIX_TRY(deque_extend(vm, self, args.take_pos(0), left));
      return CallResult::of(Value::none());
    }
    case sid(StaticStrings::Insert): r = deque_insert(vm, self, args); break;
    case sid(StaticStrings::Pop): r = deque_pop(vm, self, args, false); break;
    case sid(StaticStrings::Popleft): r = deque_pop(vm, self, args, true); break;
    case sid(StaticStrings::Remove): r = deque_remove(vm, self, args); break;
    case sid(StaticStrings::Index): r = deque_index(vm, self, args); break;
    case sid(StaticStrings::Count): r = deque_count(vm, self, args); break;
    case sid(StaticStrings::Rotate): r = deque_rotate(vm, self, args); break;
    case sid(StaticStrings::Reverse): r = deque_reverse(vm, self, args); break;
    case sid(StaticStrings::Clear): r = deque_clear(vm, self, args); break;
    case sid(StaticStrings::Copy): {
      OBRIX_TRY(expect_no_args(args, "deque.copy"));
      // Budgets the new buffer before cloning starts. The copy keeps the same maxlen, and as the
      // source already respects it, nothing is trimmed.
      OBRIX_TRY(precheck_growth(heap, deque_at(heap, self).len * sizeof(Value)));
      std::vector<Value> items = OBRIX_TRY(deque_clone_items(vm, self));
      return CallResult::of(deque_from_values(heap, std::move(items), deque_at(heap, self).maxlen));
    }
    default: return unexpected(no_such_method("collections.deque", vm.str(name)));
  }
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace obrix
