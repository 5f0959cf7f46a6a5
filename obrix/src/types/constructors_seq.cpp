// Constructors of the containers and small records: list(), tuple(),
// set(), frozenset(), dict(), range(), slice() and Path().
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/constructors_args.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/files/path.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/set/set_ops.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

namespace {

// The source parameter cannot be matched by keyword and the spec sets varkw, so dict(source=1)
// leaves slot 0 empty and stores the key 'source' with the value 1 instead.
constexpr ParamSpec kDictParams[] = {{"source", false, false, ParamKind::PositionalOnly}};
constexpr ArgSpec kDictSpec{"dict", kDictParams, 1, 0, 0, ArgStyle::Clinic, false, true, false, false};

// The length arrives as text because it is not always an exact count: both paths of store_pair
// stop at "> 2" for longer elements.
ExecError pair_length_error(const char* what) {
  return exc_error(ExcType::ValueError,
                   fmt::format("dictionary update sequence element has length {}; 2 is required", what));
}

// Stores one (key, value) element of dict()'s iterable source: a 2-item
// list or tuple directly, anything else through its iterator.
Result<void, ExecError> store_pair(VM& vm, HeapId dict, const Value& item, std::size_t index) {
  Heap& heap = vm.heap;
  if (item.is_ref()) {
    HeapData& d = heap.get(item.heap_id());
    // items stays null for any kind other than tuple and list, which sends those elements to the
    // iterator below. An empty vector may also have a null data pointer; the iterator path then
    // reports the same length 0.
    const Value* items = nullptr;
    std::size_t n = 0;
    if (heap_kind(d) == HeapKind::Tuple) {
      items = heap_get<HeapKind::Tuple>(d).items.data();
      n = heap_get<HeapKind::Tuple>(d).items.size();
    } else if (heap_kind(d) == HeapKind::List) {
      items = heap_get<HeapKind::List>(d).items.data();
      n = heap_get<HeapKind::List>(d).items.size();
    }
    if (items != nullptr) {
      if (n != 2) return unexpected(pair_length_error(n == 0 ? "0" : n == 1 ? "1" : "> 2"));
      // Both clones are made before the call, so the new entry gets references of its own and the
      // element keeps the ones it holds.
      return dict_set_item_vm(vm, dict, heap.clone_value(items[0]), heap.clone_value(items[1]));
    }
  }
  // The index only serves this refusal. A str can be iterated, so the element "ab" passes and
  // stores the key 'a' with the value 'b'.
  Value it = OBRIX_TRY(iter_or_refuse(
      vm, item,
      exc_error(ExcType::TypeError,
                fmt::format("cannot convert dictionary update sequence element #{} to a sequence", index))));
  ValueGuard ig(heap, it);
  auto first = OBRIX_TRY(py_next(vm, it));
  if (!first) return unexpected(pair_length_error("0"));
  ValueGuard fg(heap, *first);
  auto second = OBRIX_TRY(py_next(vm, it));
  if (!second) return unexpected(pair_length_error("1"));
  ValueGuard sg(heap, *second);
  // A third item is requested only to prove that the element ends after two. Nothing past it is
  // read, so an endless iterator is refused after three steps.
  auto third = OBRIX_TRY(py_next(vm, it));
  if (third) {
    heap.drop_value(*third);
    return unexpected(pair_length_error("> 2"));
  }
  // The guards release key and value on every earlier exit; here they give both up to the dict.
  return dict_set_item_vm(vm, dict, fg.release(), sg.release());
}

// Fills `dict` from a borrowed source. A dict source is copied entry by entry; any other source is
// iterated, and each item must itself be a pair. Entries stored before an error stay in `dict`,
// which the caller still owns.
Result<void, ExecError> fill_dict(VM& vm, HeapId dict, const Value& source) {
  Heap& heap = vm.heap;
  if (source.is_ref() && heap.kind(source.heap_id()) == HeapKind::Dict) {
    // Copy first: storing may run user code that changes the source.
    const Dict& src = heap_get<HeapKind::Dict>(heap.get(source.heap_id()));
    // Runs before the vector is sized, so a huge source is refused before the memory for its copy
    // is requested.
    OBRIX_TRY(check_memory(heap, src.len() * sizeof(DictEntry)));
    std::vector<std::pair<Value, Value>> pairs;
    pairs.reserve(std::max<std::size_t>(4, src.len()));
    for (const DictEntry& e : src.entries) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      auto r = dict_set_item_vm(vm, dict, pairs[i].first, pairs[i].second);
      // The store takes over pair i even when it fails, so only the pairs from i + 1 on are still
      // owned here and must be dropped.
      if (!r.ok()) {
        for (std::size_t j = i + 1; j < pairs.size(); ++j) {
          heap.drop_value(pairs[j].first);
          heap.drop_value(pairs[j].second);
        }
        return r;
      }
      if ((i & 1023) == 1023) OBRIX_TICK(vm);
    }
    return {};
  }
  Value it = OBRIX_TRY(py_iter(vm, source));
  ValueGuard ig(heap, it);
  for (std::size_t index = 0;; ++index) {
    auto item = OBRIX_TRY(py_next(vm, it));
    if (!item) return {};
    // store_pair only borrows the item, so this guard releases it after each round, failed or not.
    ValueGuard g(heap, *item);
    OBRIX_TRY(store_pair(vm, dict, *item, index));
  }
}

// The returned view points into text owned by the value itself, so the caller must copy it before
// releasing the argument.
std::optional<std::string_view> path_text(const Value& v, Heap& heap, const Interner& interner) {
  if (auto t = str_text(v, heap, interner)) return t;
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Path) return std::string_view(heap_get<HeapKind::Path>(d).text);
  }
  return std::nullopt;
}

// range() bounds: ints within 64 bits.
Result<std::int64_t, ExecError> range_bound(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::Int) return v.i;
  if (const BigInt* b = big_int_of(v, heap, interner)) {
    // An integer can be held as a BigInt and still fit 64 bits, so the value decides here, not the
    // representation.
    if (b->fits_i64()) return b->to_i64();
    return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer",
                                                              value_type_name(v, heap, interner))));
}

}  // namespace

CtorResult construct_list(VM& vm, CallArgs& args) {
  auto arg = OBRIX_TRY(zero_or_one_arg(args, "list"));
  if (!arg) return vm.heap.allocate_value(make_heap_data<HeapKind::List>(ListData{}));
  // list_from_iterable borrows its argument, so the reference taken from the call is released here
  // on success and failure alike.
  ValueGuard g(vm.heap, *arg);
  return list_from_iterable(vm, *arg);
}

CtorResult construct_tuple(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  auto arg = OBRIX_TRY(zero_or_one_arg(args, "tuple"));
  if (!arg) return heap.alloc_tuple(std::vector<Value>{});
  ValueGuard g(heap, *arg);
  std::vector<Value> items;
  auto r = collect_iterable(vm, *arg, items);
  // A failing iterator may already have delivered items. They are owned by the local vector as
  // plain values and must be dropped by hand.
  if (!r.ok()) {
    heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  return heap.alloc_tuple(std::move(items));
}

CtorResult construct_set(VM& vm, CallArgs& args, bool frozen) {
  Heap& heap = vm.heap;
  auto arg = OBRIX_TRY(zero_or_one_arg(args, frozen ? "frozenset" : "set"));
  // Without an argument the guard holds Undefined, which lets one guard serve both cases.
  ValueGuard g(heap, arg.value_or(Value::undefined()));
  // Elements are gathered in a mutable set even for frozenset(), because set_add_vm works on a
  // heap set. The guard frees the half-filled set if iterating or adding fails.
  ValueGuard set(heap, heap.allocate_value(make_heap_data<HeapKind::Set>(SetStorage{})));
  if (arg) {
    Value it = OBRIX_TRY(py_iter(vm, *arg));
    ValueGuard ig(heap, it);
    while (true) {
      auto item = OBRIX_TRY(py_next(vm, it));
      if (!item) break;
      OBRIX_TRY(set_add_vm(vm, set.get().heap_id(), *item));
    }
  }
  if (!frozen) {
    // The set was allocated empty, so its accounted size has to be brought up to date after it has
    // grown.
    heap.recharge(set.get().heap_id());
    return set.release();
  }
  // The storage moves to the frozenset without copying elements. The temporary set is then given
  // fresh empty storage, so when its guard releases it, it has no claim on elements that now
  // belong to the result.
  SetStorage& s = heap_get<HeapKind::Set>(heap.get(set.get().heap_id()));
  FrozenSetData f{std::move(s), 0};
  s = SetStorage{};
  return heap.allocate_value(make_heap_data<HeapKind::FrozenSet>(std::move(f)));
}

CtorResult dict_from_args(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(kDictSpec, heap);
  OBRIX_TRY(bind_args(kDictSpec, args, b, vm.interner));
  ValueGuard dict(heap, heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{})));
  const HeapId id = dict.get().heap_id();
  // The source goes in before the keywords, so a keyword wins over an equal key: dict({'a': 1},
  // a=2) gives {'a': 2}. Slot 0 is only peeked at and stays owned by `b`.
  if (b.has(0)) OBRIX_TRY(fill_dict(vm, id, b.peek(0)));
  for (KwArg& kw : b.extra_kwargs()) {
    // Swapping in Undefined moves ownership out of `b`. Otherwise its cleanup would release a key
    // and value that the dict has already taken over.
    Value key = std::exchange(kw.name, Value::undefined());
    Value value = std::exchange(kw.value, Value::undefined());
    OBRIX_TRY(dict_set_item_vm(vm, id, key, value));
  }
  heap.recharge(id);
  return dict.release();
}

CtorResult construct_dict(VM& vm, CallArgs& args) { return dict_from_args(vm, args); }

CtorResult construct_range(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw()) {
    args.clear();
    return unexpected(no_keyword_arguments_error("range"));
  }
  const std::size_t n = args.pos_count();
  // No clear() is needed here: keywords were ruled out above and there are no positional
  // arguments.
  if (n == 0) return unexpected(too_few_args_error("range", 1, 0));
  if (n > 3) {
    args.clear();
    return unexpected(too_many_args_error("range", 3, n));
  }
  std::int64_t bounds[3] = {0, 0, 1};
  for (std::size_t i = 0; i < n; ++i) bounds[i] = OBRIX_TRY(range_bound(args.pos(i), heap, vm.interner));
  args.clear();
  // A single argument is the stop, not the start: range(5) becomes {0, 5, 1}, while range(1, 10,
  // 2) becomes {1, 10, 2}.
  RangeData r{0, bounds[0], 1};
  if (n >= 2) r = RangeData{bounds[0], bounds[1], n == 3 ? bounds[2] : 1};
  if (r.step == 0) return unexpected(exc_error(ExcType::ValueError, "range() arg 3 must not be zero"));
  return heap.allocate_value(make_heap_data<HeapKind::Range>(r));
}

CtorResult construct_slice(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw()) {
    args.clear();
    return unexpected(no_keyword_arguments_error("slice"));
  }
  const std::size_t n = args.pos_count();
  if (n == 0) return unexpected(too_few_args_error("slice", 1, 0));
  if (n > 3) {
    args.clear();
    return unexpected(too_many_args_error("slice", 3, n));
  }
  std::optional<std::int64_t> bounds[3];
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = args.pos(i);
    // None leaves the bound empty, which stays distinct from 0: slice(1, None, 2) has start 1, no
    // stop and step 2.
    if (v.is_none()) continue;
    if (v.tag != ValueTag::Int && v.tag != ValueTag::Bool) {
      args.clear();
      return unexpected(
          exc_error(ExcType::TypeError, "slice indices must be integers or None or have an __index__ method"));
    }
    bounds[i] = v.i;
  }
  args.clear();
  SliceData s;
  // As with range(), a lone argument is the stop, so slice(5) leaves start and step unset.
  if (n == 1) {
    s.stop = bounds[0];
  } else {
    s.start = bounds[0];
    s.stop = bounds[1];
    s.step = bounds[2];
  }
  return heap.allocate_value(make_heap_data<HeapKind::Slice>(s));
}

CtorResult construct_path(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw()) {
    args.clear();
    return unexpected(no_keyword_arguments_error("Path"));
  }
  std::string joined;
  for (std::size_t i = 0; i < args.pos_count(); ++i) {
    auto t = path_text(args.pos(i), heap, vm.interner);
    if (!t) {
      // The type name is copied into a string before clear(), since afterwards the argument it
      // describes may be gone.
      std::string name = value_type_name(args.pos(i), heap, vm.interner);
      args.clear();
      return unexpected(exc_error(ExcType::TypeError, fmt::format("expected str or Path, got {}", name)));
    }
    // An absolute part discards everything joined so far, and empty parts are skipped. Path('a',
    // '/b', 'c') goes from 'a' to '/b' to '/b/c'.
    if (!t->empty() && (*t)[0] == '/') {
      joined.assign(*t);
    } else if (!t->empty()) {
      // The separator is added only between parts and only when missing, so 'a/' followed by 'b'
      // gives 'a/b' and not 'a//b'.
      if (!joined.empty() && joined.back() != '/') joined.push_back('/');
      joined.append(*t);
    }
  }
  args.clear();
  return heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{normalize_pure_path(joined), 0}));
}

}  // namespace obrix::ctor
