// Iteration: iter() of every iterable kind, one step of every iterator
// kind, and the unpacking opcodes.
#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/quick_paths.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/itertools/itertools_iter.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Reads the type name from `v`, so a caller must still hold `v` when it builds this error.
ExecError not_iterable(VM& vm, const Value& v) {
  return exc_error(ExcType::TypeError, fmt::format("'{}' object is not iterable", vm.type_name_of(v)));
}

// Builds an iterator over `container` and takes one reference for it, so the container outlives
// the caller's own reference. `start_len` and `version` are what iterator_next later compares with
// the live container. A list must leave `start_len` at 0, since iterator_next takes a nonzero one
// on a ListIterator as the sign of a row iterator.
Value seq_iter(VM& vm, HeapKind kind, HeapId container, std::size_t start_len = 0, std::uint64_t version = 0) {
  vm.heap.inc_ref(container);
  // The order is container, index, start_version, start_len. Dict iterators start with version 0
  // because iterator_next reuses that field to count the entries handed out.
  SeqIteratorData s{container, 0, version, start_len};
  switch (kind) {
    case HeapKind::ListIterator: return vm.heap.make<HeapKind::ListIterator>(s);
    case HeapKind::TupleIterator: return vm.heap.make<HeapKind::TupleIterator>(s);
    case HeapKind::DequeIterator: return vm.heap.make<HeapKind::DequeIterator>(s);
    case HeapKind::DictKeyIterator: return vm.heap.make<HeapKind::DictKeyIterator>(s);
    case HeapKind::DictItemIterator: return vm.heap.make<HeapKind::DictItemIterator>(s);
    case HeapKind::DictValueIterator: return vm.heap.make<HeapKind::DictValueIterator>(s);
    case HeapKind::SetIterator: return vm.heap.make<HeapKind::SetIterator>(s);
    default: throw InternalError("seq_iter: not a sequence iterator kind");
  }
}

// Calls the class's dunder `which` with the instance `inst` (no other
// argument); nullopt when the class has none (or sets it to None).
Result<std::optional<Value>, ExecError> call_class_dunder(VM& vm, HeapId inst, HeapId cls, Dunder which) {
  // An absent method and one set to None both come back as nullopt, so callers cannot tell them
  // apart here; iterability does when the error wording depends on it.
  const Value* m = class_dunder(vm, cls, which);
  if (m == nullptr || m->tag == ValueTag::None) return std::optional<Value>();
  Heap& heap = vm.heap;
  // The call may run user code that rebinds the class attribute, so the method is held by its own
  // reference rather than through `m`.
  ValueGuard mg(heap, heap.clone_value(*m));
  CallArgs args(heap);
  // A user function gets the instance as its argument, counted because `args` holds it as a value.
  // Another kind of callable is called with no arguments.
  if (is_user_function(vm, mg.get())) {
    heap.inc_ref(inst);
    args.push_pos(Value::ref(inst));
  }
  Value r = OBRIX_TRY(call_function_sync(vm, kDunderTexts[static_cast<std::size_t>(which)], mg.get(), args));
  return std::optional<Value>(r);
}

// True for an empty string too. py_iter scans the text once so that each later step need not
// examine the lead byte.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 128) return false;
  return true;
}

}  // namespace

// Returns an owned reference and leaves the caller's reference to `v` alone. op_GetIter and
// unpack_sequence both release `v` themselves afterwards.
Result<Value, ExecError> py_iter(VM& vm, const Value& v) {
  Heap& heap = vm.heap;
  // An interned string is an immediate, so the iterator stores it without touching a reference
  // count; the heap Str case below has to count it.
  if (v.tag == ValueTag::InternString) {
    std::string_view t = vm.str(v.string_id());
    StrIteratorData s{v, 0, is_ascii(t)};
    return heap.allocate_value(make_heap_data<HeapKind::StrIterator>(s));
  }
  if (v.tag == ValueTag::InternBytes) {
    BytesIteratorData b{v, 0};
    return heap.allocate_value(make_heap_data<HeapKind::BytesIterator>(b));
  }
  if (!v.is_ref()) return unexpected(not_iterable(vm, v));
  const HeapId id = v.heap_id();
  HeapData& d = heap.get(id);
  // An iterator is its own iterator: the same object comes back with one more reference, and its
  // position is shared with whoever else holds it.
  if (is_iterator_kind(heap_kind(d))) {
    heap.inc_ref(id);
    return v;
  }
  switch (heap_kind(d)) {
    case HeapKind::Str: {
      bool ascii = is_ascii(heap_get<HeapKind::Str>(d).text);
      heap.inc_ref(id);
      return heap.allocate_value(make_heap_data<HeapKind::StrIterator>(StrIteratorData{v, 0, ascii}));
    }
    case HeapKind::Bytes:
      heap.inc_ref(id);
      return heap.allocate_value(make_heap_data<HeapKind::BytesIterator>(BytesIteratorData{v, 0}));
    case HeapKind::List: return seq_iter(vm, HeapKind::ListIterator, id);
    case HeapKind::Tuple:
    case HeapKind::NamedTuple: return seq_iter(vm, HeapKind::TupleIterator, id);
    case HeapKind::Deque:
      // The deque's version is recorded rather than its length, so a change that leaves the length
      // equal still shows at the next step.
      return seq_iter(vm, HeapKind::DequeIterator, id, 0, heap_get<HeapKind::Deque>(d).version);
    case HeapKind::Dict: return seq_iter(vm, HeapKind::DictKeyIterator, id, heap_get<HeapKind::Dict>(d).len());
    case HeapKind::DictKeys:
    case HeapKind::DictItems:
    case HeapKind::DictValues: {
      // A view is unwrapped to its dict, and the iterator then refers to the dict itself. The view
      // may therefore be released while the loop goes on.
      HeapId dict = heap_kind(d) == HeapKind::DictKeys    ? heap_get<HeapKind::DictKeys>(d).dict
                    : heap_kind(d) == HeapKind::DictItems ? heap_get<HeapKind::DictItems>(d).dict
                                                          : heap_get<HeapKind::DictValues>(d).dict;
      HeapKind k = heap_kind(d) == HeapKind::DictKeys    ? HeapKind::DictKeyIterator
                   : heap_kind(d) == HeapKind::DictItems ? HeapKind::DictItemIterator
                                                         : HeapKind::DictValueIterator;
      return seq_iter(vm, k, dict, heap_get<HeapKind::Dict>(heap.get(dict)).len());
    }
    case HeapKind::Set: return seq_iter(vm, HeapKind::SetIterator, id, heap_get<HeapKind::Set>(d).len());
    case HeapKind::FrozenSet:
      return seq_iter(vm, HeapKind::SetIterator, id, heap_get<HeapKind::FrozenSet>(d).storage.len());
    case HeapKind::Range: {
      // The iterator copies the start, the step and the count of values, so it needs no reference
      // to the range. For range(0, 10, 4) the count is 3.
      const RangeData r = heap_get<HeapKind::Range>(d);
      RangeIteratorData it{r.start, r.step, r.length()};
      return heap.make<HeapKind::RangeIterator>(it);
    }
    case HeapKind::Instance: {
      HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
      // User code decides what comes back here, so the result is checked before it is returned.
      // From here on it is an owned value that the failure path must drop.
      auto r = OBRIX_TRY(call_class_dunder(vm, id, cls, Dunder::Iter));
      if (!r) return unexpected(not_iterable(vm, v));
      Value it = *r;
      bool ok = false;
      if (it.is_ref()) {
        HeapData& id2 = heap.get(it.heap_id());
        switch (heap_kind(id2)) {
          case HeapKind::Instance:
            // Having `__next__` on the class is enough to pass; it is not called until the first
            // step.
            ok = class_dunder(vm, heap_get<HeapKind::Instance>(id2)->class_id, Dunder::Next) != nullptr;
            break;
          case HeapKind::ListIterator: case HeapKind::DequeIterator: case HeapKind::TupleIterator:
          case HeapKind::StrIterator: case HeapKind::BytesIterator: case HeapKind::RangeIterator:
          case HeapKind::DictKeyIterator: case HeapKind::DictItemIterator: case HeapKind::DictValueIterator:
          case HeapKind::SetIterator: case HeapKind::CallableIterator: case HeapKind::Itertools:
            ok = true;
            break;
          default: break;
        }
      }
      if (!ok) {
        // The type name is copied out before the drop, since the drop may free the object it is
        // read from.
        std::string tn = vm.type_name_of(it);
        heap.drop_value(it);
        return unexpected(exc_error(ExcType::TypeError, fmt::format("iter() returned non-iterator of type '{}'", tn)));
      }
      return it;
    }
    default: return unexpected(not_iterable(vm, v));
  }
}

// Advances `it` by one step. A value is returned owned, an empty optional means the iterator is
// exhausted, and an error leaves `it` with the caller, who still has to release it.
Result<std::optional<Value>, ExecError> iterator_next(VM& vm, HeapId it) {
  using R = std::optional<Value>;
  Heap& heap = vm.heap;
  HeapData& d = heap.get(it);
  switch (heap_kind(d)) {
    case HeapKind::ListIterator: {
      auto& s = heap_get<HeapKind::ListIterator>(d);
      // Lists iterated through seq_iter have 0 here; a nonzero length sends the step to rows_next
      // instead of the item lookup below.
      if (s.start_len != 0) [[unlikely]]
        return rows_next(heap, s);
      const auto& items = heap_get<HeapKind::List>(heap.get(s.container)).items;
      // The size is read afresh at each step, so items appended during the loop are visited and a
      // shrunk list ends it early. With index 2 and a list cut to 2 items, the loop stops.
      if (s.index >= items.size()) return R();
      return R(heap.clone_value(items.get(s.index++)));
    }
    case HeapKind::TupleIterator: {
      auto& s = heap_get<HeapKind::TupleIterator>(d);
      HeapData& c = heap.get(s.container);
      // Tuples and named tuples share this iterator kind but store their items differently, so the
      // container's kind is tested at each step.
      if (heap_kind(c) == HeapKind::Tuple) {
        const auto& t = heap_get<HeapKind::Tuple>(c).items;
        if (s.index >= t.size()) return R();
        return R(heap.clone_value(t.get(s.index++)));
      }
      const auto& items = heap_get<HeapKind::NamedTuple>(c)->items;
      if (s.index >= items.size()) return R();
      return R(heap.clone_value(items.get(s.index++)));
    }
    case HeapKind::DequeIterator: {
      auto& s = heap_get<HeapKind::DequeIterator>(d);
      const auto& q = heap_get<HeapKind::Deque>(heap.get(s.container));
      // The version is tested before the end, so a deque changed after its last item was handed
      // out raises instead of ending quietly.
      if (q.version != s.start_version)
        return unexpected(exc_error(ExcType::RuntimeError, "deque mutated during iteration"));
      if (s.index >= q.len) return R();
      return R(heap.clone_value(q.at(s.index++)));
    }
    case HeapKind::StrIterator: {
      auto& s = heap_get<HeapKind::StrIterator>(d);
      auto t = str_text(s.text, heap, vm.interner);
      if (!t || s.byte_pos >= t->size()) return R();
      // An ASCII character is the interned string whose id equals its byte, so 'A' becomes id 65
      // and nothing is allocated.
      if (s.ascii) return R(Value::intern_string(static_cast<unsigned char>((*t)[s.byte_pos++])));
      std::size_t len = utf8::sequence_length(static_cast<unsigned char>((*t)[s.byte_pos]));
      // A length of 0 would leave `byte_pos` where it is and repeat the same step forever, so such
      // a byte counts as one character. Otherwise the position moves by whole characters: a
      // two-byte one at 0 leaves it at 2.
      if (len == 0) len = 1;
      std::string_view ch = t->substr(s.byte_pos, len);
      s.byte_pos += len;
      return R(make_str(heap, ch));
    }
    case HeapKind::BytesIterator: {
      auto& s = heap_get<HeapKind::BytesIterator>(d);
      auto b = bytes_data(s.bytes, heap, vm.interner);
      if (!b || s.index >= b->size()) return R();
      // Iterating bytes gives integers from 0 to 255; the cast to unsigned keeps high bytes from
      // turning negative.
      return R(Value::integer(static_cast<unsigned char>((*b)[s.index++])));
    }
    case HeapKind::RangeIterator: {
      auto& r = heap_get<HeapKind::RangeIterator>(d);
      // The end is decided by the count, not by comparing with a stop value, so the same test
      // serves positive and negative steps.
      if (r.remaining == 0) return R();
      Value v = Value::integer(r.next);
      // No step past the last value: it may leave 64 bits.
      if (--r.remaining != 0) r.next += r.step;
      return R(v);
    }
    case HeapKind::DictKeyIterator:
    case HeapKind::DictItemIterator:
    case HeapKind::DictValueIterator: {
      const HeapKind k = heap_kind(d);
      auto& s = k == HeapKind::DictKeyIterator    ? heap_get<HeapKind::DictKeyIterator>(d)
                : k == HeapKind::DictItemIterator ? heap_get<HeapKind::DictItemIterator>(d)
                                                  : heap_get<HeapKind::DictValueIterator>(d);
      const Dict& dict = heap_get<HeapKind::Dict>(heap.get(s.container));
      // Once every entry the dict had has been handed out, the loop ends even if the dict changed since.
      if (s.start_version >= s.start_len) return R();
      // The count is all that is compared, so replacing one key with another passes; the count of
      // entries handed out still bounds the loop.
      if (dict.len() != s.start_len) {
        s.index = SIZE_MAX / 2;
        return unexpected(exc_error(ExcType::RuntimeError, "dictionary changed size during iteration"));
      }
      // Positions may hold holes left by removals: they are passed over.
      const std::size_t pos = dict.live_from(s.index);
      if (pos >= dict.end_pos()) return R();
      // The next search starts after the entry just found, not after the old index. With a hole at
      // 1 and index 1, the entry at 2 is returned and the index becomes 3.
      s.index = pos + 1;
      ++s.start_version;
      // A packed dict's entry read as it is (iterating keeps it packed).
      const bool packed = dict.is_packed();
      const Value key = packed ? dict.packed_key(pos) : dict.wide_at(pos).key;
      const Value value = packed ? dict.packed_value(pos) : dict.wide_at(pos).value;
      if (k == HeapKind::DictKeyIterator) return R(heap.clone_value(key));
      if (k == HeapKind::DictValueIterator) return R(heap.clone_value(value));
      // The tuple takes over these two new references, while the dict keeps its own.
      const Value pair[2] = {heap.clone_value(key), heap.clone_value(value)};
      return R(heap.alloc_tuple(TupleItems(pair, 2)));
    }
    case HeapKind::SetIterator: {
      auto& s = heap_get<HeapKind::SetIterator>(d);
      HeapData& c = heap.get(s.container);
      const SetStorage& st = heap_kind(c) == HeapKind::Set ? heap_get<HeapKind::Set>(c)
                                                           : heap_get<HeapKind::FrozenSet>(c).storage;
      // This comes before the end test, so a set that changed size after its last entry was handed
      // out raises rather than ends.
      if (st.len() != s.start_len) {
        // Moves the index beyond the entries, so a later step ends the iteration even if the set
        // has returned to its first size.
        s.index = SIZE_MAX / 2;
        return unexpected(exc_error(ExcType::RuntimeError, "Set changed size during iteration"));
      }
      if (s.index >= st.len()) return R();
      return R(heap.clone_value(st.entries[s.index++].value));
    }
    case HeapKind::CallableIterator: {
      auto& c = heap_get<HeapKind::CallableIterator>(d);
      if (c.exhausted) return R();
      // The callable may step this same iterator and exhaust it, which drops the stored callable
      // and sentinel. These clones keep both alive until the call and the comparison are over.
      Value callable = heap.clone_value(c.callable);
      Value sentinel = heap.clone_value(c.sentinel);
      ValueGuard cg(heap, callable), sg(heap, sentinel);
      CallArgs args(heap);
      auto called = call_function_sync(vm, "iter(callable, sentinel)", callable, args);
      // StopIteration from the callable ends the iteration like the sentinel.
      const bool stopped = !called.ok() && called.error().is_catchable() &&
                           called.error().exc_type() == ExcType::StopIteration;
      // Errors other than a catchable StopIteration go to the caller with the iterator not marked
      // exhausted, so a later step calls again.
      if (!called.ok() && !stopped) return unexpected(std::move(called).error());
      ValueGuard rg(heap, called.ok() ? *called : Value::none());
      // A stop skips the comparison, which may itself run user code and fail.
      const bool eq = stopped || OBRIX_TRY(py_eq_bool(rg.get(), sentinel, vm));
      if (eq) {
        // The entry is looked up again because user code has run since `c` was taken. If a nested
        // step has already exhausted the iterator, its values are released and must not be dropped
        // twice.
        auto& c2 = heap_get<HeapKind::CallableIterator>(heap.get(it));
        if (!c2.exhausted) {
          c2.exhausted = true;
          heap.drop_value(c2.callable);
          heap.drop_value(c2.sentinel);
          c2.callable = Value::none();
          c2.sentinel = Value::none();
        }
        return R();
      }
      // Ownership of the result passes from the guard to the caller.
      return R(rg.release());
    }
    case HeapKind::Itertools: return itertools_next(vm, it);
    case HeapKind::Instance: {
      auto r = call_class_dunder(vm, it, heap_get<HeapKind::Instance>(d)->class_id, Dunder::Next);
      if (!r.ok()) {
        // StopIteration raised by `__next__` becomes the ordinary end of the iteration. The
        // catchable test comes first, so an uncatchable error is passed on as an error.
        if (r.error().is_catchable() && r.error().exc_type() == ExcType::StopIteration) return R();
        return unexpected(std::move(r).error());
      }
      if (!*r)
        return unexpected(exc_error(ExcType::TypeError,
                                    fmt::format("'{}' object is not an iterator", vm.type_name_of(Value::ref(it)))));
      return R(**r);
    }
    default:
      return unexpected(exc_error(ExcType::TypeError,
                                  fmt::format("'{}' object is not an iterator", vm.type_name_of(Value::ref(it)))));
  }
}

namespace {

// The class's `__next__` entered with the instance at stack index `first`
// (the top) as its namespace; NotHandled with nothing done when it is not
// a user function taking the instance alone.
InPlace enter_next_frame(VM& vm, std::size_t first, std::uint64_t call_ip, bool callee_below) {
  // The instance must already be on the stack at `first`; both callers see to that, and this
  // routine does not test its kind.
  const Value& it = vm.stack[first];
  const Value* m = class_dunder(vm, heap_get<HeapKind::Instance>(vm.heap.get(it.heap_id()))->class_id, Dunder::Next);
  if (m == nullptr) return InPlace::NotHandled;
  // A plain function of one positional parameter needs no argument binding, so its frame is
  // entered directly. The id is checked against the table's size before it is used as an index.
  if (m->tag == ValueTag::DefFunction && m->function_id() < vm.call_shapes.size() &&
      vm.call_shapes[m->function_id()].plain && vm.call_shapes[m->function_id()].n_pos == 1)
    return enter_frame_in_place(vm, m->function_id(), first, 1, call_ip, callee_below);
  return enter_callee_in_place(vm, *m, first, 1, nullptr, 0, call_ip, callee_below);
}

}  // namespace

// Used by ForIter, whose iterator has to stay on the stack below the call. A second, counted
// reference is therefore pushed as the argument. `it` must be an Instance.
InPlace enter_next_in_place(VM& vm, const Value& it, std::uint64_t call_ip) {
  ValueStack& st = vm.stack;
  const std::size_t first = st.size();
  st.reserve_more(1);
  vm.heap.inc_ref(it.heap_id());
  st.push(it);
  const InPlace r = enter_next_frame(vm, first, call_ip, false);
  switch (r) {
    // The new frame is the top one only after Entered, so the flag may be set in this case alone.
    case InPlace::Entered: vm.frames.back().for_iter = true; break;
    case InPlace::NotHandled:
      // Takes back the push and its count, leaving the stack as it was found so that ForIter can
      // go on to iterator_next.
      st.set_size(first);
      vm.heap.dec_ref(it.heap_id());
      break;
    case InPlace::Refused: break;  // the caller's cut to `first` releases the instance
  }
  return r;
}

// Here the iterator is already in place as the call's argument, so nothing is pushed and
// NotHandled leaves nothing to undo. Values that are not instances are turned away before the
// class is looked up.
InPlace enter_next_call_in_place(VM& vm, std::size_t first, std::uint64_t call_ip, bool callee_below) {
  const Value& v = vm.stack[first];
  if (!v.is_ref() || vm.heap.kind(v.heap_id()) != HeapKind::Instance) return InPlace::NotHandled;
  return enter_next_frame(vm, first, call_ip, callee_below);
}

Result<std::optional<Value>, ExecError> py_next(VM& vm, const Value& it) {
  OBRIX_TICK(vm);
  // An immediate has no heap entry to step, so it is refused with the same wording iterator_next
  // uses for heap values that are not iterators.
  if (!it.is_ref())
    return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object is not an iterator", vm.type_name_of(it))));
  return iterator_next(vm, it.heap_id());
}

// ---- unpacking ------------------------------------------------------------------------

Iterability iterability(VM& vm, const Value& v) {
  if (v.tag == ValueTag::InternString || v.tag == ValueTag::InternBytes) return Iterability::Iterable;
  if (v.is_ref()) {
    HeapData& d = vm.heap.get(v.heap_id());
    if (is_builtin_iterable_kind(heap_kind(d))) return Iterability::Iterable;
    if (heap_kind(d) == HeapKind::Instance) {
      const Value* m = class_dunder(vm, heap_get<HeapKind::Instance>(d)->class_id, Dunder::Iter);
      if (m) return m->tag == ValueTag::None ? Iterability::IterIsNone : Iterability::Iterable;
    }
  }
  return Iterability::NotIterable;
}

namespace {

// Picks the wording of the error. A class with `__iter__` set to None gets "object is not
// iterable", while a value with no iteration at all gets "cannot unpack non-iterable".
Result<void, ExecError> check_unpackable(VM& vm, const Value& v) {
  switch (iterability(vm, v)) {
    case Iterability::Iterable: return {};
    case Iterability::IterIsNone: return unexpected(not_iterable(vm, v));
    case Iterability::NotIterable: break;
  }
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("cannot unpack non-iterable {} object", vm.type_name_of(v))));
}

}  // namespace

// Takes ownership of `v` and pushes exactly `n` values, or pushes nothing and returns an error.
// The guard releases `v` on each way out.
Result<void, ExecError> unpack_sequence(VM& vm, Value v, std::size_t n) {
  Heap& heap = vm.heap;
  ValueGuard vg(heap, v);
  OBRIX_TRY(check_unpackable(vm, v));
  // The full length, where it is known at once, goes into the "too many values" message, because
  // the loop below stops reading before it could count them.
  std::optional<std::size_t> hint;
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::List) hint = heap_get<HeapKind::List>(d).items.size();
    else if (heap_kind(d) == HeapKind::Tuple) hint = heap_get<HeapKind::Tuple>(d).items.size();
    else if (heap_kind(d) == HeapKind::Dict) hint = heap_get<HeapKind::Dict>(d).len();
  }
  Value it = OBRIX_TRY(py_iter(vm, v));
  ValueGuard ig(heap, it);
  std::vector<Value> items;
  // The collected items are owned but no guard holds them, so each failure after this point has to
  // call this first.
  auto release = [&]() { heap.drop_values(items); };
  // Reads at most n + 1 items: the extra one proves there are too many, and an endless iterator
  // still stops. Unpacking [1, 2, 3, 4] into 2 reads three items, and the hint supplies "got 4".
  while (items.size() <= n) {
    auto r = py_next(vm, it);
    if (!r.ok()) {
      release();
      return unexpected(std::move(r).error());
    }
    if (!*r) break;
    items.push_back(**r);
  }
  if (items.size() < n) {
    std::size_t got = items.size();
    release();
    return unexpected(
        exc_error(ExcType::ValueError, fmt::format("not enough values to unpack (expected {}, got {})", n, got)));
  }
  if (items.size() > n) {
    release();
    if (hint)
      return unexpected(
          exc_error(ExcType::ValueError, fmt::format("too many values to unpack (expected {}, got {})", n, *hint)));
    return unexpected(exc_error(ExcType::ValueError, fmt::format("too many values to unpack (expected {})", n)));
  }
  // Pushed last to first, so the first target's value ends on top: for [1, 2, 3] the pushes are 3,
  // 2, 1. The references move to the stack and are not released here.
  for (std::size_t i = n; i > 0; --i) vm.stack.push(items[i - 1]);
  return {};
}

// Handles a starred target, with `before` names ahead of it and `after` names behind. It takes
// ownership of `v` and, unlike unpack_sequence, reads the iterable to its end, since the star
// takes whatever is left.
Result<void, ExecError> unpack_ex(VM& vm, Value v, std::size_t before, std::size_t after) {
  Heap& heap = vm.heap;
  ValueGuard vg(heap, v);
  OBRIX_TRY(check_unpackable(vm, v));
  std::vector<Value> items;
  auto r = collect_from_iterable(vm, v, items);
  if (!r.ok()) {
    // A failure midway may leave items already collected, and these are still owned here.
    heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  const std::size_t len = items.size();
  // The star may receive nothing, so exactly before + after items is enough; `a, *b, c` needs at
  // least 2.
  if (len < before + after) {
    heap.drop_values(items);
    return unexpected(exc_error(ExcType::ValueError, fmt::format("not enough values to unpack (expected at least {}, got {})",
                                                                 before + after, len)));
  }
  // The stack is filled from the last target to the first. With one name on each side and items 1
  // to 4, it pushes 4, then the list [2, 3], then 1, which ends on top.
  for (std::size_t i = 0; i < after; ++i) vm.stack.push(items[len - 1 - i]);
  ListData mid;
  // The middle runs from `before` up to len - after and is empty when the two meet. Its references
  // move into the list without new counts.
  mid.items.assign(items.begin() + static_cast<std::ptrdiff_t>(before),
                   items.begin() + static_cast<std::ptrdiff_t>(len - after));
  // The items were assigned in bulk, so the list's reference flag has to be worked out here before
  // the list goes to the heap.
  for (const Value& x : mid.items)
    if (x.is_ref()) mid.contains_refs = true;
  vm.stack.push(heap.allocate_value(make_heap_data<HeapKind::List>(std::move(mid))));
  for (std::size_t i = before; i > 0; --i) vm.stack.push(items[i - 1]);
  return {};
}

}  // namespace obrix
