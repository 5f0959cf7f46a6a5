// The methods of list objects.
#include <algorithm>

#include <fmt/format.h>

#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/list_tuple/sorting.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"

namespace obrix {

namespace {

// Runs the built-in methods of a list: call_list_method picks a handler by interned name, and the
// handler checks its arguments, then works on the ListData behind the heap id. Arguments come in
// through CallArgs; a stored value must carry its own reference, and a removed one is either
// handed to the caller or dropped. Growth is checked against the memory budget before a vector
// reallocates, so a refused call leaves the list as it was. Handlers look the list up again after
// steps that may run user code or grow it. contains_refs may stay true after the last reference
// has gone, but must be true while one is present.
ListData& list_at(Heap& heap, HeapId id) { return heap_get<HeapKind::List>(heap.get(id)); }

// Appends with the growth counted against the memory budget before the
// vector reallocates.
Result<void, ExecError> list_push(Heap& heap, HeapId id, Value v) {
  // The value is owned here, so a refused growth has to release it; nobody else will.
  if (auto r = reserve_list_item(heap, id); !r.ok()) {
    heap.drop_value(v);
    return r;
  }
  ListData& l = list_at(heap, id);
  l.items.push_back(v);
  if (v.is_ref()) l.contains_refs = true;
  return {};
}

// The index is clamped, not rejected: with 3 items, -1 gives position 2, -5 gives max(-2, 0) = 0,
// and 9 gives 3, which appends. A bool index is a TypeError.
Result<Value, ExecError> list_insert(VM& vm, HeapId id, CallArgs& args) {
  if (args.pos_count() != 2 || args.has_kw()) return unexpected(exact_arg_count_error("insert", 2, args.pos_count()));
  Heap& heap = vm.heap;
  std::int64_t i = OBRIX_TRY(index_arg(args.pos(0), vm, false));
  ListData& l = list_at(heap, id);
  const auto len = static_cast<std::int64_t>(l.items.size());
  std::int64_t pos = i < 0 ? std::max<std::int64_t>(len + i, 0) : std::min(i, len);
  OBRIX_TRY(reserve_list_item(heap, id));
  // Taken out of the arguments only once room is certain; until then an early return leaves the
  // value with args.
  Value x = args.take_pos(1);
  ListData& grown = list_at(heap, id);
  grown.items.insert(grown.items.begin() + pos, x);
  if (x.is_ref()) grown.contains_refs = true;
  return Value::none();
}

// The iterable is drained completely into a separate vector before the list is touched. That makes
// extending a list with itself finite, and an iterator that fails midway adds nothing.
Result<Value, ExecError> list_extend(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_arg(args, "list.extend"));
  Heap& heap = vm.heap;
  std::vector<Value> items;
  OBRIX_TRY(collect_from_iterable(vm, args.pos(0), items));
  // Owns the collected references until the list takes them, so a failed budget check below
  // releases them.
  ValuesGuard guard(heap, items);
  if (items.empty()) return Value::none();
  ListData& l = list_at(heap, id);
  const std::size_t need = l.items.size() + items.size();
  if (need > l.items.capacity()) {
    // At least doubles, so repeated small extends do not reallocate each time: capacity 6 holding
    // 5 items plus 3 new ones needs 8 and gets 12.
    std::size_t cap = std::max(need, l.items.capacity() * 2);
    // The new buffer lives beside the old one (counted already) and the
    // collected items while the list grows.
    OBRIX_TRY(precheck_growth(heap, std::uint64_t{cap + items.capacity()} * sizeof(Value)));
    l.items.reserve(cap);
  }
  if (any_ref(items.data(), items.size())) l.contains_refs = true;
  l.items.insert(l.items.end(), items.begin(), items.end());
  // The list now holds these same references; without this the guard would release them a second
  // time.
  guard.release();
  heap.recharge(id);
  return Value::none();
}

// The list's own reference moves to the caller, so no count changes. Unlike insert, an index out
// of range is an error: with 3 items, -1 becomes 2, while -4 becomes -1 and is refused.
Result<Value, ExecError> list_pop(VM& vm, HeapId id, CallArgs& args) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error("list.pop"));
  if (args.pos_count() > 1) return unexpected(too_many_args_error("list.pop", 1, args.pos_count()));
  std::int64_t i = -1;
  if (args.pos_count() == 1) i = OBRIX_TRY(index_arg(args.pos(0), vm, false));
  ListData& l = list_at(vm.heap, id);
  if (l.items.empty()) return unexpected(exc_error(ExcType::IndexError, "pop from empty list"));
  const auto len = static_cast<std::int64_t>(l.items.size());
  std::int64_t pos = i < 0 ? i + len : i;
  if (pos < 0 || pos >= len) return unexpected(exc_error(ExcType::IndexError, "pop index out of range"));
  Value v = l.items[static_cast<std::size_t>(pos)];
  l.items.erase(l.items.begin() + pos);
  return v;
}

Result<Value, ExecError> list_clear(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "list.clear"));
  // Detach first: a released element's cleanup can never see the old items.
  std::vector<Value> old;
  old.swap(list_at(vm.heap, id).items);
  vm.heap.recharge(id);
  vm.heap.drop_values(old);
  return Value::none();
}

Result<Value, ExecError> list_copy(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "list.copy"));
  Heap& heap = vm.heap;
  const ListData& l = list_at(heap, id);
  // Both checks come before the first clone, so a failure has no references to undo.
  OBRIX_TRY(check_values_estimate(heap, l.items.size(), true));
  OBRIX_TRY(precheck_growth(heap, l.items.size() * sizeof(Value)));
  ListData c;
  c.items.reserve(l.items.size());
  for (const Value& v : l.items) c.items.push_back(heap.clone_value(v));
  // The source's flag may be stale after removals, so the copy rescans its items, and skips the
  // scan when the flag is already false.
  c.contains_refs = l.contains_refs && any_ref(c.items.data(), c.items.size());
  return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(c)));
}

Result<Value, ExecError> list_remove(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_arg(args, "list.remove"));
  Heap& heap = vm.heap;
  const Value& x = args.pos(0);
  // UINT64_MAX means no upper bound: the search reads the current length at each step, so items
  // added by a user __eq__ are visited too.
  std::int64_t pos = OBRIX_TRY(sequence_search(id, x, 0, UINT64_MAX, false, vm));
  ListData& l = list_at(heap, id);
  // A user __eq__ may have shortened the list meanwhile: never touch a
  // position past its end.
  if (pos < 0 || static_cast<std::size_t>(pos) >= l.items.size())
    return unexpected(exc_error(ExcType::ValueError, "list.remove(x): x not in list"));
  Value v = l.items[static_cast<std::size_t>(pos)];
  // Unlinked before its reference is dropped, so the list never holds a released value.
  l.items.erase(l.items.begin() + pos);
  heap.drop_value(v);
  return Value::none();
}

// The length is taken once, for clamping start and stop. The position found is only returned,
// never used to access the list, so it needs no second bounds check.
Result<Value, ExecError> list_index(VM& vm, HeapId id, CallArgs& args) {
  const std::size_t len = list_at(vm.heap, id).items.size();
  std::int64_t pos = OBRIX_TRY(sequence_index(id, len, args, "list.index", vm));
  if (pos < 0) return unexpected(exc_error(ExcType::ValueError, "list.index(x): x not in list"));
  return Value::integer(pos);
}

Result<Value, ExecError> list_count(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_arg(args, "list.count"));
  std::int64_t n = OBRIX_TRY(sequence_search(id, args.pos(0), 0, UINT64_MAX, true, vm));
  return Value::integer(n);
}

Result<Value, ExecError> list_reverse(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "list.reverse"));
  auto& items = list_at(vm.heap, id).items;
  std::reverse(items.begin(), items.end());
  return Value::none();
}

// sort(*, key=None, reverse=False).
Result<Value, ExecError> list_sort(VM& vm, HeapId id, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::sort);
  OBRIX_TRY(bind_native_args(specs::sort, args, bound, vm.interner));
  // An explicit key=None is treated like a missing key.
  const Value* key = bound.has(0) && !bound.get(0).is_none() ? &bound.get(0) : nullptr;
  // Evaluated before the items are detached, so an error here returns with the list intact.
  const bool reverse = bound.has(1) && OBRIX_TRY(py_bool(bound.get(1), heap, vm.interner));
  // The list is empty while it is sorted: a key function that reads it sees
  // nothing, one that appends writes into a fresh vector.
  std::vector<Value> items;
  items.swap(list_at(heap, id).items);
  auto sorted = sort_values(vm, items, key, reverse);
  ListData& l = list_at(heap, id);
  std::vector<Value> added;
  added.swap(l.items);
  // The items go back even when sorting failed, which is why the error is examined only
  // afterwards; returning earlier would lose them.
  l.items.swap(items);
  heap.recharge(id);
  // Only what is left in the temporary vector counts: an item appended and popped again during the
  // sort goes unnoticed.
  const bool modified = !added.empty();
  heap.drop_values(added);
  // The sort's own error takes precedence over the modification error.
  if (!sorted.ok()) return unexpected(std::move(sorted).error());
  if (modified) return unexpected(exc_error(ExcType::ValueError, "list modified during sort"));
  return Value::none();
}

}  // namespace

// Append is handled in its own case and returns directly; the other methods share the error and
// result conversion at the end. An unknown name becomes an AttributeError.
CallOutcome call_list_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  Result<Value, ExecError> r = Value::none();
  switch (name) {
    case sid(StaticStrings::Append): {
      if (args.pos_count() != 1 || args.has_kw()) [[unlikely]]
        return unexpected(exact_arg_count_error("list.append", 1, args.pos_count()));
      OBRIX_TRY(list_push(heap, self, args.take_pos(0)));
      return CallResult::of(Value::none());
    }
    case sid(StaticStrings::Insert): r = list_insert(vm, self, args); break;
    case sid(StaticStrings::Extend): r = list_extend(vm, self, args); break;
    case sid(StaticStrings::Reverse): r = list_reverse(vm, self, args); break;
    case sid(StaticStrings::Sort): r = list_sort(vm, self, args); break;
    case sid(StaticStrings::Pop): r = list_pop(vm, self, args); break;
    case sid(StaticStrings::Clear): r = list_clear(vm, self, args); break;
    case sid(StaticStrings::Copy): r = list_copy(vm, self, args); break;
    case sid(StaticStrings::Remove): r = list_remove(vm, self, args); break;
    case sid(StaticStrings::Index): r = list_index(vm, self, args); break;
    case sid(StaticStrings::Count): r = list_count(vm, self, args); break;
    default: return unexpected(no_such_method("list", vm.str(name)));
  }
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace obrix
