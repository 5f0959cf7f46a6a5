// The methods of set and frozenset objects.
#include "obrix/src/types/set/set_methods.hpp"

#include <algorithm>

#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/dict/dict_methods.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/set/set_ops.hpp"

namespace obrix {

// A guard has to be declared after the storage it watches, so that it is destroyed first and still
// finds that storage alive.
StorageGuard::~StorageGuard() {
  if (s_ != nullptr) set_release(*s_, heap_);
}

namespace {

// Used only to turn entry counts into byte estimates while a storage is built from an iterable.
constexpr std::uint64_t kEntryBytes = 24;

bool is_set_kind(HeapKind k) { return k == HeapKind::Set || k == HeapKind::FrozenSet; }

// Gives one view of both kinds, so that copying, algebra and relations need no separate code for
// frozenset. Any kind other than Set is read as a FrozenSet, so callers must have checked the
// kind.
SetStorage& storage_of(HeapData& d) {
  return heap_kind(d) == HeapKind::Set ? heap_get<HeapKind::Set>(d) : heap_get<HeapKind::FrozenSet>(d).storage;
}

Value new_set_value(Heap& heap, SetStorage&& s, bool frozen) {
  if (frozen) return heap.allocate_value(make_heap_data<HeapKind::FrozenSet>(FrozenSetData{std::move(s), 0}));
  return heap.allocate_value(make_heap_data<HeapKind::Set>(std::move(s)));
}

// Adds each value of an owned storage, in its order; what is left is
// released on an error.
Result<void, ExecError> add_all(VM& vm, HeapId id, SetStorage& from) {
  // Swapping the entries out first leaves `from` empty, so the caller's StorageGuard finds nothing
  // to release and each value is released or handed over exactly once. Values added before an
  // error stay in the target.
  std::vector<SetEntry> entries;
  entries.swap(from.entries);
  from.index.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Result<void, ExecError> r;
    if (auto e = vm.tick()) {
      r = unexpected(std::move(*e));
      // The value at `i` was not handed to set_store on this path, so it is dropped here. On the
      // other path set_store owns it, even when it fails, and the loop below starts at `i + 1`.
      vm.heap.drop_value(entries[i].value);
    } else {
      r = set_store(vm, id, entries[i].value);
    }
    if (!r.ok()) {
      for (std::size_t j = i + 1; j < entries.size(); ++j) vm.heap.drop_value(entries[j].value);
      return r;
    }
  }
  return {};
}

// Takes the most recently inserted element: with 1, 2, 3 added in that order, pop gives 3.
// Removing the last position spares the index any renumbering.
Result<Value, ExecError> set_pop(VM& vm, HeapId id) {
  SetStorage& s = heap_get<HeapKind::Set>(vm.heap.get(id));
  if (s.entries.empty()) return unexpected(exc_error(ExcType::KeyError, "'pop from an empty set'"));
  // The storage's reference passes to the caller, so there is neither a clone nor a drop.
  Value v = s.entries.back().value;
  s.remove_at(s.entries.size() - 1);
  ++s.version;
  return v;
}

// Computes a new set from the receiver and any iterable. The result has the receiver's kind, so a
// frozenset combined with a set gives a frozenset.
Result<Value, ExecError> algebra(VM& vm, HeapId id, const Value& arg, StringId op, bool frozen) {
  Heap& heap = vm.heap;
  // The argument is converted before the receiver's storage is looked up, because iterating it can
  // run user code that changes the receiver.
  SetStorage other = OBRIX_TRY(set_storage_from_iterable(vm, arg));
  StorageGuard og(heap, other);
  // The view is held for the whole operation, since `mine` refers into the heap entry while
  // elements are being compared.
  HeapView keep = heap.read(id);
  SetStorage& mine = storage_of(keep.data());
  Result<SetStorage, ExecError> r = SetStorage();
  switch (op) {
    case sid(StaticStrings::Union): r = set_union(mine, other, vm); break;
    case sid(StaticStrings::Intersection): r = set_intersection(mine, other, vm); break;
    case sid(StaticStrings::Difference): r = set_difference(mine, other, vm); break;
    // Symmetric difference is the one remaining name that call_set_method sends here.
    default: r = set_symmetric_difference(mine, other, vm); break;
  }
  if (!r.ok()) return unexpected(std::move(r).error());
  return new_set_value(heap, std::move(*r), frozen);
}

// Answers the three yes/no questions with one scan: every element of one side must be present in
// the other, or every element must be absent.
Result<Value, ExecError> relation(VM& vm, HeapId id, const Value& arg, StringId op) {
  Heap& heap = vm.heap;
  SetStorage other = OBRIX_TRY(set_storage_from_iterable(vm, arg));
  StorageGuard og(heap, other);
  // The scans read a copy: user __eq__ may change the receiver meanwhile.
  SetStorage mine = set_copy(storage_of(heap.get(id)), heap);
  StorageGuard mg(heap, mine);
  // Stops at the first element whose presence differs from `want`. An empty `walked` gives true,
  // so an empty set is a subset of, and disjoint from, anything.
  auto all_found = [&](SetStorage& walked, SetStorage& searched, bool want) -> Result<bool, ExecError> {
    for (std::size_t i = 0; i < walked.entries.size(); ++i) {
      OBRIX_TICK(vm);
      bool found = OBRIX_TRY(set_find(searched, walked.entries[i].value, vm));
      if (found != want) return false;
    }
    return true;
  };
  bool answer;
  if (op == sid(StaticStrings::Issubset)) {
    answer = OBRIX_TRY(all_found(mine, other, true));
  } else if (op == sid(StaticStrings::Issuperset)) {
    answer = OBRIX_TRY(all_found(other, mine, true));
  } else if (other.len() < mine.len()) {
    answer = OBRIX_TRY(all_found(other, mine, false));
  } else {
    answer = OBRIX_TRY(all_found(mine, other, false));
  }
  return Value::boolean(answer);
}

}  // namespace

// Adds an owned value to the set entry `id`, its growth counted first.
Result<void, ExecError> set_store(VM& vm, HeapId id, Value v) {
  Heap& heap = vm.heap;
  HeapView keep = heap.read(id);
  SetStorage& s = keep.as<HeapKind::Set>();
  // The capacity is remembered to detect reallocation: the growth check runs only when the vector
  // is full, and the charge is refreshed only when the capacity has changed.
  const std::size_t cap = s.entries.capacity();
  if (s.entries.size() == cap) {
    if (auto r = precheck_table_growth(heap, cap, sizeof(SetEntry)); !r.ok()) {
      // This function owns `v`, so it must release it when the growth is refused. Past this point
      // set_add takes over that duty, on errors and duplicates too.
      heap.drop_value(v);
      return r;
    }
  }
  OBRIX_TRY(set_add(s, v, vm));
  if (s.entries.capacity() != cap) heap.recharge(id);
  return {};
}

// `set.remove(x)` (must_exist) or `set.discard(x)`, `x` borrowed.
Result<Value, ExecError> set_remove_method(VM& vm, HeapId id, const Value& x, bool must_exist) {
  // Keeps the entry held while the lookup compares elements, which may run user code.
  HeapView keep = vm.heap.read(id);
  bool removed = OBRIX_TRY(set_remove(keep.as<HeapKind::Set>(), x, vm));
  if (!removed && must_exist) return unexpected(key_error_for(vm, x));
  return Value::none();
}

// Gives the caller a storage with its own references, which it must release, usually through a
// StorageGuard. Passing the receiver itself is fine, as in `s.update(s)`, because the copy is
// finished before anything is added.
Result<SetStorage, ExecError> set_storage_from_iterable(VM& vm, const Value& v) {
  Heap& heap = vm.heap;
  if (v.is_ref() && is_set_kind(heap.kind(v.heap_id()))) {
    return set_from_entries(clone_set_entries(storage_of(heap.get(v.heap_id())), heap));
  }
  ValueGuard it(heap, OBRIX_TRY(py_iter(vm, v)));
  const std::uint64_t hint = iter_len_hint(it.get(), heap);
  // The hint only sizes the reservation and is capped, so a huge claimed length cannot reserve a
  // huge table. A hint of 100000 reserves 65536 entries and checks 65536 * 24 = 1572864 bytes; a
  // hint of 1000 reserves 1000 with no estimate check.
  const std::uint64_t cap = std::min<std::uint64_t>(hint, 65536);
  if (hint >= 4167) {
    if (auto e = heap.check_memory_estimate(cap * kEntryBytes)) return unexpected(e->into_exec_error());
  }
  SetStorage out;
  // Releases the elements gathered so far if iteration, hashing or a comparison fails midway.
  StorageGuard guard(heap, out);
  out.entries.reserve(cap);
  out.index.reserve(cap);
  while (true) {
    auto item = OBRIX_TRY(py_next(vm, it.get()));
    if (!item) break;
    if (out.entries.size() == out.entries.capacity())
      OBRIX_TRY(precheck_growth(heap, std::max<std::size_t>(out.entries.capacity(), 4) * kEntryBytes));
    OBRIX_TRY(set_add(out, *item, vm));
  }
  // Must come before the return: the guard is destroyed after the result is formed and could
  // otherwise empty the storage being returned.
  guard.release();
  return out;
}

// Dispatches in two stages. Methods that leave the receiver unchanged are matched first for both
// kinds; the changing ones sit behind the frozen check, so they can read the entry as a plain Set.
// Branches that set `r` share the error handling at the end, the others return directly.
CallOutcome call_set_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  const bool frozen = heap.kind(self) == HeapKind::FrozenSet;
  const char* type = frozen ? "frozenset" : "set";
  auto qualified = [&](std::string_view m) { return std::string(type) + "." + std::string(m); };
  Result<Value, ExecError> r = Value::none();
  switch (name) {
    case sid(StaticStrings::Copy): {
      OBRIX_TRY(expect_no_args(args, qualified("copy")));
      SetStorage& s = storage_of(heap.get(self));
      // The copy's size is known in advance from the source, so the memory limit is consulted
      // before anything is cloned.
      OBRIX_TRY(precheck_growth(heap, s.storage_bytes()));
      return CallResult::of(new_set_value(heap, set_copy(s, heap), frozen));
    }
    case sid(StaticStrings::Union):
    case sid(StaticStrings::Intersection):
    case sid(StaticStrings::Difference):
    case sid(StaticStrings::SymmetricDifference):
      OBRIX_TRY(expect_one_arg(args, qualified(vm.str(name))));
      r = algebra(vm, self, args.pos(0), name, frozen);
      break;
    case sid(StaticStrings::Issubset):
    case sid(StaticStrings::Issuperset):
    case sid(StaticStrings::Isdisjoint):
      OBRIX_TRY(expect_one_arg(args, qualified(vm.str(name))));
      r = relation(vm, self, args.pos(0), name);
      break;
    default:
      // For a frozenset, `add` or `pop` is reported as a missing method, just like an unknown
      // name.
      if (frozen) return unexpected(no_such_method(type, vm.str(name)));
      switch (name) {
        case sid(StaticStrings::Pop):
          OBRIX_TRY(expect_no_args(args, "set.pop"));
          r = set_pop(vm, self);
          break;
        case sid(StaticStrings::Clear): {
          OBRIX_TRY(expect_no_args(args, "set.clear"));
          set_release(heap_get<HeapKind::Set>(heap.get(self)), heap);
          heap.recharge(self);  // its storage is gone: so is its charge
          return CallResult::of(Value::none());
        }
        case sid(StaticStrings::Add):
          OBRIX_TRY(expect_one_arg(args, "set.add"));
          // The argument is taken out of `args` because set_store consumes it; remove and discard
          // only borrow theirs.
          OBRIX_TRY(set_store(vm, self, args.take_pos(0)));
          return CallResult::of(Value::none());
        case sid(StaticStrings::Remove):
          OBRIX_TRY(expect_one_arg(args, "set.remove"));
          r = set_remove_method(vm, self, args.pos(0), true);
          break;
        case sid(StaticStrings::Discard):
          OBRIX_TRY(expect_one_arg(args, "set.discard"));
          r = set_remove_method(vm, self, args.pos(0), false);
          break;
        case sid(StaticStrings::Update): {
          OBRIX_TRY(expect_one_arg(args, "set.update"));
          // The whole iterable is read before the first element is added, so an error while
          // iterating leaves the receiver without any of the new elements.
          SetStorage from = OBRIX_TRY(set_storage_from_iterable(vm, args.pos(0)));
          StorageGuard g(heap, from);
          OBRIX_TRY(add_all(vm, self, from));
          return CallResult::of(Value::none());
        }
        default: return unexpected(no_such_method(type, vm.str(name)));
      }
  }
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace obrix
