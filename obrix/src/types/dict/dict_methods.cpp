// The methods of dict objects (shared by defaultdict and Counter), fromkeys,
// and the methods and set conversions of the key and item views.
#include "obrix/src/types/dict/dict_methods.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/set/set_methods.hpp"
#include "obrix/src/types/set/set_ops.hpp"

namespace obrix {

namespace {

// Implements the dict methods, which plain dicts, defaultdicts and Counters share, and turns views
// into sets. call_dict_method picks a handler by name, after offering the call to the Counter
// methods when the dict is a Counter; views have their own dispatcher. The update and fromkeys
// paths and setdefault write through dict_store, which checks the memory budget before growth and
// recharges the heap entry afterwards. Reading another dict's entries for update or for a set goes
// through walk_dict. Values are reference counted by hand, so the order of clone, release and drop
// matters throughout.
Dict& dict_at(Heap& heap, HeapId id) { return heap_get<HeapKind::Dict>(heap.get(id)); }

std::string dict_type_name(VM& vm, HeapId id) { return value_type_name(Value::ref(id), vm.heap, vm.interner); }

// The view owns one reference to its dict, taken here, so the dict outlives whatever else referred
// to it. Kinds other than keys and items fall to the default branch and become a values view.
Value new_view(Heap& heap, HeapKind kind, HeapId dict) {
  heap.inc_ref(dict);
  DictViewData v{dict};
  switch (kind) {
    case HeapKind::DictKeys: return heap.allocate_value(make_heap_data<HeapKind::DictKeys>(v));
    case HeapKind::DictItems: return heap.allocate_value(make_heap_data<HeapKind::DictItems>(v));
    default: return heap.allocate_value(make_heap_data<HeapKind::DictValues>(v));
  }
}

// get and pop with the key and the default (borrowed; nullptr for none).
Result<Value, ExecError> dict_get_value(VM& vm, HeapId id, const Value& key, const Value* dflt) {
  HeapView keep = vm.heap.read(id);
  // Finding a key may hash and compare with user code, which can fail. Such an error is passed on
  // and does not count as a missing key, so the default is not used.
  auto v = OBRIX_TRY(dict_get(keep.as<HeapKind::Dict>(), key, vm));
  if (v) return *v;
  // The default is borrowed from the caller, so the result needs its own reference.
  return dflt ? vm.heap.clone_value(*dflt) : Value::none();
}

Result<Value, ExecError> dict_pop_value(VM& vm, HeapId id, const Value& key, const Value* dflt) {
  Heap& heap = vm.heap;
  HeapView keep = heap.read(id);
  // The capacity is noted before the removal so that a change in storage size can be detected
  // afterwards.
  const std::size_t cap = keep.as<HeapKind::Dict>().capacity();
  auto removed = OBRIX_TRY(dict_remove(keep.as<HeapKind::Dict>(), key, vm));
  // A removal may shrink the storage: the running total follows it down.
  if (keep.as<HeapKind::Dict>().capacity() != cap) heap.recharge(id);
  if (removed) {
    // The removed entry comes back with both of its references. The stored key is no longer needed
    // and is dropped, while the value's reference passes straight to the caller without a clone.
    heap.drop_value(removed->first);
    return removed->second;
  }
  if (dflt) return heap.clone_value(*dflt);
  return unexpected(key_error_for(vm, key));
}

Result<Value, ExecError> dict_get_method(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_or_two(args, "get", "dict.get"));
  return dict_get_value(vm, id, args.pos(0), args.pos_count() > 1 ? &args.pos(1) : nullptr);
}

Result<Value, ExecError> dict_setdefault(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_or_two(args, "setdefault", "dict.setdefault"));
  Heap& heap = vm.heap;
  {
    HeapView keep = heap.read(id);
    auto v = OBRIX_TRY(dict_get(keep.as<HeapKind::Dict>(), args.pos(0), vm));
    if (v) return *v;
  }
  Value dflt = args.pos_count() > 1 ? args.take_pos(1) : Value::none();
  ValueGuard g(heap, dflt);
  // Two references to the default are needed: the clone goes into the dict and the guarded one is
  // returned. If the store fails, the guard drops the latter.
  OBRIX_TRY(dict_store(vm, id, args.take_pos(0), heap.clone_value(dflt)));
  return g.release();
}

Result<Value, ExecError> dict_pop(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_one_or_two(args, "pop", "dict.pop"));
  return dict_pop_value(vm, id, args.pos(0), args.pos_count() > 1 ? &args.pos(1) : nullptr);
}

Result<Value, ExecError> dict_popitem(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "dict.popitem"));
  Dict& d = dict_at(vm.heap, id);
  if (d.len() == 0) return unexpected(exc_error(ExcType::KeyError, "'popitem(): dictionary is empty'"));
  const std::size_t cap = d.capacity();
  // Takes the entry at the last position, so {"a": 1, "b": 2} gives ("b", 2). The emptiness check
  // has to come first, since an empty dict has no last entry to take.
  DictEntry e = d.take(d.end_pos() - 1);
  if (d.capacity() != cap) vm.heap.recharge(id);
  // The references taken out of the dict move into the tuple, so they are neither cloned nor
  // dropped here.
  const Value pair[2] = {e.key, e.value};
  return vm.heap.alloc_tuple(TupleItems(pair, 2));
}

Result<Value, ExecError> dict_copy(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "dict.copy"));
  Heap& heap = vm.heap;
  const Dict& src = dict_at(heap, id);
  // Checked before the first clone, so a refusal leaves no references to undo.
  OBRIX_TRY(precheck_growth(heap, src.storage_bytes()));
  std::vector<std::pair<Value, Value>> pairs;
  pairs.reserve(src.len());
  for (const DictEntry& e : src.live()) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
  std::unique_ptr<DictFlavour> flavour;
  if (src.flavour) {
    flavour = std::make_unique<DictFlavour>(*src.flavour);
    // Copying the flavour copies the factory's handle but adds no reference. This call is made for
    // the reference it adds, which is why its result is ignored; the error path below drops it
    // again.
    heap.clone_value(flavour->default_factory);
  }
  HeapView keep = heap.read(id);
  auto built = dict_from_pairs(std::move(pairs), vm);
  if (!built.ok()) {
    if (flavour) heap.drop_value(flavour->default_factory);
    return unexpected(std::move(built).error());
  }
  Dict d = std::move(*built);
  // dict_from_pairs sees only the entries. A defaultdict holding just {1: 2} has no heap
  // references among them, yet it must be flagged when its factory is a heap object.
  if (flavour && flavour->default_factory.is_ref()) d.contains_refs = true;
  d.flavour = std::move(flavour);
  return heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(d)));
}

Result<Value, ExecError> dict_update(VM& vm, HeapId id, CallArgs& args) {
  if (args.pos_count() > 1) return unexpected(too_many_args_error("update", 1, args.pos_count()));
  // The positional source is applied before the keywords, so update({"a": 1}, a=2) leaves "a" at
  // 2. If the source fails, the keywords are not applied.
  if (args.pos_count() == 1) OBRIX_TRY(dict_update_from_value(vm, id, args.take_pos(0)));
  OBRIX_TRY(dict_update_from_kwargs(vm, id, args.kw()));
  return Value::none();
}

// Walks a dict's entries with the change guard, inside one recursion level.
template <class Each>
Result<void, ExecError> walk_dict(VM& vm, HeapId src, Each&& each) {
  OBRIX_ENTER_NESTED(vm);
  Heap& heap = vm.heap;
  HeapView keep = heap.read(src);
  Dict& d = keep.as<HeapKind::Dict>();
  TimedDictIter walk(d);
  // Runs finish() on each way out: the normal end, an error from the iterator and an error from
  // the callback.
  struct Finish {
    TimedDictIter& w;
    Heap& heap;
    ~Finish() { w.finish(heap); }
  } finish{walk, heap};
  while (true) {
    auto pos = OBRIX_TRY(walk.next(d, vm));
    if (!pos) return {};
    // The callback only borrows the key and value, so one that stores them must clone them first.
    // An error it returns ends the walk.
    OBRIX_TRY(each(walk.key(), walk.value()));
  }
}

bool is_dict(Heap& heap, const Value& v) { return v.is_ref() && heap.kind(v.heap_id()) == HeapKind::Dict; }

}  // namespace

ExecError key_error_for(VM& vm, const Value& key) {
  std::string text;
  // Building the error must not itself fail. If repr raises, that error is discarded and the text
  // becomes the type name in angle brackets, such as <Foo>.
  if (auto r = py_repr(key, vm, text); !r.ok()) text = fmt::format("<{}>", vm.type_name_of(key));
  return exc_error(ExcType::KeyError, std::move(text));
}

Result<void, ExecError> dict_store(VM& vm, HeapId id, Value key, Value value) {
  Heap& heap = vm.heap;
  HeapView keep = heap.read(id);
  Dict& d = keep.as<HeapKind::Dict>();
  const std::size_t cap = d.capacity();
  // Only a full table can need to grow on this store. The key has not been looked up yet, so the
  // check is also made when the store would merely replace an existing value.
  if (d.full()) {
    if (auto r = precheck_table_growth(heap, cap, sizeof(DictEntry)); !r.ok()) {
      // Both arguments are owned by this function, so a refusal has to drop them before returning.
      heap.drop_value(key);
      heap.drop_value(value);
      return r;
    }
  }
  auto old = OBRIX_TRY(dict_set_item(d, key, value, vm));
  // Replacing an existing key hands back the displaced value, which is dropped once the new one is
  // in place.
  if (old) heap.drop_value(*old);
  // The charge is recomputed only when the table changed size; a store that fits in the current
  // capacity leaves it alone.
  if (d.capacity() != cap) heap.recharge(id);
  return {};
}

Result<void, ExecError> dict_update_from_value(VM& vm, HeapId id, Value source) {
  Heap& heap = vm.heap;
  ValueGuard sg(heap, source);
  if (is_dict(heap, source)) {
    return walk_dict(vm, source.heap_id(), [&](const Value& k, const Value& v) {
      // The source dict keeps its own references, and dict_store consumes what it is given, so
      // both are cloned.
      return dict_store(vm, id, heap.clone_value(k), heap.clone_value(v));
    });
  }
  return dict_update_from_pairs(vm, id, source);
}

Result<void, ExecError> dict_update_from_pairs(VM& vm, HeapId id, const Value& source) {
  Heap& heap = vm.heap;
  ValueGuard it(heap, OBRIX_TRY(py_iter(vm, source)));
  while (true) {
    auto item = OBRIX_TRY(py_next(vm, it.get()));
    if (!item) return {};
    ValueGuard ig(heap, *item);
    // Each item gets its own iterator, so a pair need not be a list or tuple.
    ValueGuard pair_it(heap, OBRIX_TRY(py_iter(vm, ig.get())));
    auto key = OBRIX_TRY(py_next(vm, pair_it.get()));
    if (!key)
      return unexpected(exc_error(ExcType::TypeError, "dictionary update sequence element has length 0; 2 is required"));
    ValueGuard kg(heap, *key);
    auto value = OBRIX_TRY(py_next(vm, pair_it.get()));
    if (!value)
      return unexpected(exc_error(ExcType::TypeError, "dictionary update sequence element has length 1; 2 is required"));
    ValueGuard vg(heap, *value);
    // The length is verified before the store, so a bad item adds nothing itself. Earlier items
    // stay: updating from [(1, 2), (3, 4, 5)] stores 1 and then fails on the second item.
    auto third = OBRIX_TRY(py_next(vm, pair_it.get()));
    if (third) {
      heap.drop_value(*third);
      return unexpected(
          exc_error(ExcType::TypeError, "dictionary update sequence element has length > 2; 2 is required"));
    }
    // Ownership leaves the guards only here; until this point a failure drops the key and value
    // through them.
    OBRIX_TRY(dict_store(vm, id, kg.release(), vg.release()));
  }
}

Result<void, ExecError> dict_update_from_kwargs(VM& vm, HeapId id, std::vector<KwArg>& kw) {
  for (KwArg& k : kw) {
    Value name = k.name, value = k.value;
    // The slots are cleared before the store because dict_store takes over both references. After
    // an error, the vector still owns just the keywords not yet reached.
    k.name = k.value = Value::undefined();
    OBRIX_TRY(dict_store(vm, id, name, value));
  }
  return {};
}

Result<Value, ExecError> dict_fromkeys(VM& vm, CallArgs& args, std::optional<DictFlavourKind> flavour) {
  // A Counter is refused first, whatever the arguments are.
  if (flavour == DictFlavourKind::Counter)
    return unexpected(exc_error(ExcType::NotImplementedError,
                                "Counter.fromkeys() is undefined.  Use Counter(iterable) instead."));
  OBRIX_TRY(expect_one_or_two(args, "fromkeys", "dict.fromkeys"));
  Heap& heap = vm.heap;
  Value value = args.pos_count() > 1 ? args.pos(1) : Value::none();
  ValueGuard it(heap, OBRIX_TRY(py_iter(vm, args.pos(0))));
  ValueGuard out(heap, heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{})));
  while (true) {
    auto key = OBRIX_TRY(py_next(vm, it.get()));
    if (!key) break;
    // The value stays borrowed from the arguments, so each key stores a clone of its own. These
    // are references to one object: fromkeys("ab", some_list) maps both keys to the same list.
    OBRIX_TRY(dict_store(vm, out.get().heap_id(), *key, heap.clone_value(value)));
  }
  // The flavour is attached once the keys are in. It enlarges what the dict holds, hence the
  // recharge.
  if (flavour) {
    auto f = std::make_unique<DictFlavour>();
    f->kind = *flavour;
    dict_at(heap, out.get().heap_id()).flavour = std::move(f);
    heap.recharge(out.get().heap_id());
  }
  return out.release();
}

std::optional<CallOutcome> call_dict_type_method(VM& vm, Type t, StringId name, CallArgs& args) {
  // The name is tested before the type, so other names return nullopt whatever the type is.
  if (name != sid(StaticStrings::Fromkeys)) return std::nullopt;
  std::optional<DictFlavourKind> flavour;
  switch (t.kind()) {
    case TypeKind::Dict: break;
    case TypeKind::DefaultDict: flavour = DictFlavourKind::DefaultDict; break;
    case TypeKind::Counter: flavour = DictFlavourKind::Counter; break;
    default: return std::nullopt;
  }
  auto r = dict_fromkeys(vm, args, flavour);
  if (!r.ok()) return CallOutcome(unexpected(std::move(r).error()));
  return CallOutcome(CallResult::of(*r));
}

CallOutcome call_dict_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  const Dict& d = dict_at(heap, self);
  // The kind is copied out, so the cases below do not depend on a reference into the heap entry
  // while handlers run.
  const std::optional<DictFlavourKind> flavour =
      d.flavour ? std::optional<DictFlavourKind>(d.flavour->kind) : std::nullopt;
  // Counter methods are tried first, so they take precedence over shared ones of the same name. A
  // nullopt means the name is not theirs, and the call goes on to the switch.
  if (flavour == DictFlavourKind::Counter) {
    if (auto r = call_counter_method(vm, self, name, args)) return std::move(*r);
  }
  // Cases that break leave their result here for the common conversion after the switch. The
  // initial None is just a placeholder.
  Result<Value, ExecError> r = Value::none();
  switch (name) {
    case sid(StaticStrings::Get): r = dict_get_method(vm, self, args); break;
    case sid(StaticStrings::Keys):
      OBRIX_TRY(expect_no_args(args, "dict.keys"));
      return CallResult::of(new_view(heap, HeapKind::DictKeys, self));
    case sid(StaticStrings::Values):
      OBRIX_TRY(expect_no_args(args, "dict.values"));
      return CallResult::of(new_view(heap, HeapKind::DictValues, self));
    case sid(StaticStrings::Items):
      OBRIX_TRY(expect_no_args(args, "dict.items"));
      return CallResult::of(new_view(heap, HeapKind::DictItems, self));
    case sid(StaticStrings::Setdefault): r = dict_setdefault(vm, self, args); break;
    case sid(StaticStrings::Popitem): r = dict_popitem(vm, self, args); break;
    case sid(StaticStrings::Fromkeys): r = dict_fromkeys(vm, args, flavour); break;
    case sid(StaticStrings::Pop): r = dict_pop(vm, self, args); break;
    case sid(StaticStrings::Clear):
      OBRIX_TRY(expect_no_args(args, "dict.clear"));
      dict_clear(dict_at(heap, self), heap);
      heap.recharge(self);  // its storage is gone: so is its charge
      return CallResult::of(Value::none());
    case sid(StaticStrings::Copy): r = dict_copy(vm, self, args); break;
    case sid(StaticStrings::Update): r = dict_update(vm, self, args); break;
    case sid(StaticStrings::DunderMissing):
      // Only a defaultdict has __missing__; plain dicts and Counters report it as an unknown
      // method.
      if (flavour != DictFlavourKind::DefaultDict) return unexpected(no_such_method(dict_type_name(vm, self), vm.str(name)));
      if (args.pos_count() != 1 || args.has_kw())
        return unexpected(exact_arg_count_error("__missing__", 1, args.pos_count()));
      r = defaultdict_missing(vm, self, args.pos(0));
      break;
    default: return unexpected(no_such_method(dict_type_name(vm, self), vm.str(name)));
  }
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

std::optional<Result<Value, ExecError>> plain_dict_get_pop(VM& vm, const Value& self, bool pop, const Value* argv,
                                                           std::size_t argc) {
  // A nullopt means the call was not handled: self is not a dict, or it is a defaultdict or
  // Counter. Otherwise argv[0] is read without a check, so argc must be at least 1; argv[1], if
  // present, is the default.
  if (!self.is_ref()) return std::nullopt;
  HeapData& d = vm.heap.get(self.heap_id());
  if (heap_kind(d) != HeapKind::Dict || heap_get<HeapKind::Dict>(d).flavour) return std::nullopt;
  const Value* dflt = argc > 1 ? &argv[1] : nullptr;
  return pop ? dict_pop_value(vm, self.heap_id(), argv[0], dflt) : dict_get_value(vm, self.heap_id(), argv[0], dflt);
}

// ---- views ---------------------------------------------------------------------------------

namespace {

// Builds a set of the keys, or of (key, value) tuples when items is true. The caller owns the
// storage and must release it.
Result<SetStorage, ExecError> view_to_storage(VM& vm, HeapId dict, bool items) {
  Heap& heap = vm.heap;
  const std::size_t n = dict_at(heap, dict).len();
  // The reservation is capped and the estimate covers only what is reserved. With 100 entries
  // there is no check, with 5000 it asks for 5000 * 24 = 120000 bytes, and with 100000 it reserves
  // room for 65536 and grows from there.
  const std::size_t c = std::min<std::size_t>(n, 65536);
  if (n >= 4167) {
    if (auto e = heap.check_memory_estimate(c * 24)) return unexpected(e->into_exec_error());
  }
  SetStorage out;
  out.entries.reserve(c);
  out.index.reserve(c);
  auto r = walk_dict(vm, dict, [&](const Value& k, const Value& v) -> Result<void, ExecError> {
    Value e = heap.clone_value(k);
    if (items) {
      // The tuple takes over the cloned key and value, so e is a single owned value with or
      // without items.
      const Value pair[2] = {e, heap.clone_value(v)};
      e = heap.alloc_tuple(TupleItems(pair, 2));
    }
    OBRIX_TRY(set_add(out, e, vm));
    return {};
  });
  if (!r.ok()) {
    // Elements added before the failure hold references that would otherwise be lost.
    set_release(out, heap);
    return unexpected(std::move(r).error());
  }
  return out;
}

}  // namespace

Result<SetStorage, ExecError> dict_keys_to_set_storage(VM& vm, HeapId dict) { return view_to_storage(vm, dict, false); }
Result<SetStorage, ExecError> dict_items_to_set_storage(VM& vm, HeapId dict) { return view_to_storage(vm, dict, true); }

CallOutcome call_dict_view_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  HeapData& d = heap.get(self);
  const HeapKind kind = heap_kind(d);
  const char* type = kind == HeapKind::DictKeys ? "dict_keys" : kind == HeapKind::DictItems ? "dict_items" : "dict_values";
  // isdisjoint is the only method handled, and only for keys and items. A values view is turned
  // away here, so the code below deals with two kinds.
  if (kind == HeapKind::DictValues || name != sid(StaticStrings::Isdisjoint))
    return unexpected(no_such_method(type, vm.str(name)));
  const HeapId dict = kind == HeapKind::DictKeys ? heap_get<HeapKind::DictKeys>(d).dict : heap_get<HeapKind::DictItems>(d).dict;
  OBRIX_TRY(expect_one_arg(args, kind == HeapKind::DictKeys ? "dict_keys.isdisjoint" : "dict_items.isdisjoint"));
  // Iterating the argument or comparing elements may run user code that drops the last outside
  // reference to the view. This extra reference keeps the view, and through it the dict, alive
  // until the end.
  ValueGuard keep(heap, heap.clone_value(Value::ref(self)));
  SetStorage mine = OBRIX_TRY(view_to_storage(vm, dict, kind == HeapKind::DictItems));
  StorageGuard mg(heap, mine);
  // The argument is read completely into a set before any comparison, so each lookup is a hash
  // search.
  SetStorage other = OBRIX_TRY(set_storage_from_iterable(vm, args.pos(0)));
  StorageGuard og(heap, other);
  // The smaller set is walked and the larger one searched: with 1000 keys and an argument of 3
  // elements, at most 3 lookups are made. On a tie the view's own set is walked.
  bool walk_other = other.len() < mine.len();
  SetStorage& walked = walk_other ? other : mine;
  SetStorage& searched = walk_other ? mine : other;
  for (std::size_t i = 0; i < walked.entries.size(); ++i) {
    OBRIX_TICK(vm);
    // The element holds a reference of its own during the lookup, as comparing may run user code.
    ValueGuard e(heap, heap.clone_value(walked.entries[i].value));
    bool found = OBRIX_TRY(set_find(searched, e.get(), vm));
    // One shared element settles the answer, and the guards release both sets on this early
    // return.
    if (found) return CallResult::of(Value::boolean(false));
  }
  return CallResult::of(Value::boolean(true));
}

// A nullopt means the attribute is not provided here, which differs from an attribute whose value
// is None.
std::optional<Value> container_getattr(VM& vm, const Value& obj, std::string_view name) {
  if (!obj.is_ref()) return std::nullopt;
  Heap& heap = vm.heap;
  HeapData& d = heap.get(obj.heap_id());
  if (heap_kind(d) == HeapKind::Dict && name == "default_factory") {
    const Dict& dict = heap_get<HeapKind::Dict>(d);
    if (!dict.flavour || dict.flavour->kind != DictFlavourKind::DefaultDict) return std::nullopt;
    const Value& f = dict.flavour->default_factory;
    // An undefined factory is the internal mark for having none, and it is shown to the program as
    // None.
    return f.tag == ValueTag::Undefined ? Value::none() : heap.clone_value(f);
  }
  if (heap_kind(d) == HeapKind::Deque && name == "maxlen") {
    const auto& q = heap_get<HeapKind::Deque>(d);
    // A deque without a length limit reports None, while one limited to 0 still reports the
    // integer 0, because the test is for presence and not for the value.
    return q.maxlen ? Value::integer(static_cast<std::int64_t>(*q.maxlen)) : Value::none();
  }
  return std::nullopt;
}

}  // namespace obrix
