// What only Counters and defaultdicts do: counting, most_common, elements,
// total, and a defaultdict's missing key.
#include <fmt/format.h>

#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/list_tuple/sorting.hpp"
#include "obrix/src/types/dict/dict_methods.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Looks the entry up afresh and throws InternalError if it is not a dict. The reference should not
// be kept across calls that can run the program's code.
Dict& counter_at(Heap& heap, HeapId id, const char* op) {
  HeapData& d = heap.get(id);
  if (heap_kind(d) != HeapKind::Dict) throw InternalError(fmt::format("{} on a non-dict heap entry", op));
  return heap_get<HeapKind::Dict>(d);
}

// Adds `delta` (borrowed) to the count of `key` (owned): current - delta
// when subtracting, delta + current with `delta_first`, else current + delta.
Result<void, ExecError> counter_bump(VM& vm, HeapId id, Value key, const Value& delta, bool subtract,
                                     bool delta_first) {
  // Ints are updated inside the table; other counts go through binary_op and a second store. A
  // missing key counts as 0, so subtracting 5 from it stores -5. The guard drops the key on each
  // path that does not hand it to dict_store.
  Heap& heap = vm.heap;
  ValueGuard kg(heap, key);
  Value current = Value::integer(0);
  {
    HeapView keep = heap.read(id);
    Dict& d = keep.as<HeapKind::Dict>();
    DictFind f = OBRIX_TRY(dict_find_key(d, key, vm));
    if (f.found) {
      Value& slot = d.at(f.position).value;
      // Whole-number counts change in place: no user code, no second lookup.
      if (slot.tag == ValueTag::Int && delta.tag == ValueTag::Int) {
        // On overflow the slot is left unchanged and control falls through to binary_op, which
        // works on the cloned count.
        std::int64_t out;
        bool overflow = subtract ? __builtin_sub_overflow(slot.i, delta.i, &out)
                                 : __builtin_add_overflow(slot.i, delta.i, &out);
        if (!overflow) {
          slot = Value::integer(out);
          return {};
        }
      }
      // The operator below may run the program's code and change the dict, so it gets its own
      // reference instead of the slot.
      current = heap.clone_value(slot);
    }
  }
  ValueGuard cg(heap, current);
  // Operand order matters for counts with their own addition methods, so it is chosen by the
  // caller and not normalised.
  Value next = subtract      ? OBRIX_TRY(binary_op(BinOp::Sub, current, delta, vm))
               : delta_first ? OBRIX_TRY(binary_op(BinOp::Add, delta, current, vm))
                             : OBRIX_TRY(binary_op(BinOp::Add, current, delta, vm));
  return dict_store(vm, id, kg.release(), next);
}

// Takes over every key and count in `pairs`, also on failure.
Result<void, ExecError> counter_merge_mapping(VM& vm, HeapId id, std::vector<std::pair<Value, Value>>& pairs,
                                              bool subtract) {
  Heap& heap = vm.heap;
  // Decided once, before the first store. Adding to an empty Counter stores the counts as they
  // are, without an addition to 0; later entries of the same call do so too. Subtracting always
  // computes, since the result must be negated.
  const bool bump = subtract || counter_at(heap, id, "counter_merge_mapping").len() > 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Value key = pairs[i].first, count = pairs[i].second;
    // Emptying the slot marks the pair as handed on, so it has a single owner from here.
    pairs[i] = {Value::undefined(), Value::undefined()};
    Result<void, ExecError> r;
    if (bump) {
      ValueGuard cg(heap, count);
      r = counter_bump(vm, id, key, count, subtract, true);
    } else {
      r = dict_store(vm, id, key, count);
    }
    if (!r.ok()) {
      // Pair i was already consumed by the failed call, so the cleanup starts at the one after it.
      for (std::size_t j = i + 1; j < pairs.size(); ++j) {
        heap.drop_value(pairs[j].first);
        heap.drop_value(pairs[j].second);
      }
      return r;
    }
  }
  return {};
}

// n of most_common: nullopt for no limit.
Result<std::optional<std::uint64_t>, ExecError> limit_of(VM& vm, const Value& n) {
  using R = std::optional<std::uint64_t>;
  if (n.is_none()) return R();
  // Zero and negative limits become 0, which gives an empty list.
  if (n.tag == ValueTag::Bool || n.tag == ValueTag::Int) return R(n.i > 0 ? static_cast<std::uint64_t>(n.i) : 0);
  // A positive big integer is beyond any possible entry count and so acts as no limit; a negative
  // one becomes 0.
  if (const BigInt* b = big_int_of(n, vm.heap, vm.interner)) return b->sign() > 0 ? R() : R(0);
  return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer",
                                                              vm.type_name_of(n))));
}

// Sorts first, then builds (key, count) tuples for the first k positions. An entry that vanished
// during the sort is skipped and not replaced, so the list can be shorter than k.
Result<Value, ExecError> most_common(VM& vm, HeapId id, CallArgs& args) {
  if (args.pos_count() > 1 || args.has_kw()) return unexpected(too_many_args_error("most_common", 1, args.pos_count()));
  Heap& heap = vm.heap;
  std::optional<std::uint64_t> limit;
  if (args.pos_count() == 1) limit = OBRIX_TRY(limit_of(vm, args.pos(0)));
  std::vector<std::uint32_t> order = OBRIX_TRY(counter_most_common_order(vm, id));
  std::size_t k = order.size();
  if (limit && *limit < k) k = static_cast<std::size_t>(*limit);
  // Fetched only after the sort, whose comparisons may have changed the dict.
  const Dict& d = counter_at(heap, id, "counter_most_common");
  std::vector<Value> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    // The sort ran comparisons of the program's: skip what they removed.
    if (order[i] >= d.end_pos() || !d.live_at(order[i])) continue;
    const DictEntry& e = d.at(order[i]);
    std::vector<Value> pair{heap.clone_value(e.key), heap.clone_value(e.value)};
    out.push_back(heap.alloc_tuple(std::move(pair)));
  }
  return new_list(heap, std::move(out));
}

// Works in two passes: the first checks every count and sums them, the second copies the keys. A
// bad count therefore raises before any list is built, and counts of zero or below add nothing.
Result<Value, ExecError> elements(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "elements"));
  Heap& heap = vm.heap;
  const Dict& d = counter_at(heap, id, "counter_elements");
  std::vector<std::uint64_t> repeats;
  repeats.reserve(d.len());
  std::uint64_t total = 0;
  std::vector<Value> keys;
  keys.reserve(d.len());
  for (const DictEntry& e : d.live()) {
    // These are borrowed handles; a reference is taken only when a copy goes into `out`.
    keys.push_back(e.key);
    const Value& c = e.value;
    std::uint64_t n = 0;
    if (c.tag == ValueTag::Bool || c.tag == ValueTag::Int) {
      n = c.i > 0 ? static_cast<std::uint64_t>(c.i) : 0;
    } else if (big_int_of(c, heap, vm.interner) != nullptr) {
      return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
    } else {
      return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer",
                                                                  vm.type_name_of(c))));
    }
    repeats.push_back(n);
    // The sum saturates: a wrapped total would look small and pass the memory checks below.
    total = total + n < total ? UINT64_MAX : total + n;
  }
  // The whole list is counted against the memory budget before it is built.
  OBRIX_TRY(check_values_estimate(heap, total));
  // Guards the multiplication: with a 16-byte Value, 2^60 elements would be 2^64 bytes and wrap to
  // 0. Such totals are reported as a huge fixed size instead.
  OBRIX_TRY(precheck_growth(heap, total >= (std::uint64_t{1} << 60) ? UINT64_MAX / 2 : total * sizeof(Value)));
  std::vector<Value> out;
  out.reserve(static_cast<std::size_t>(total));
  // Drops the copies made so far if a tick ends the loop early; it is released once the list takes
  // them over.
  ValuesGuard guard(heap, out);
  for (std::size_t i = 0; i < repeats.size(); ++i) {
    const Value& key = keys[i];
    for (std::uint64_t r = 0; r < repeats[i]; ++r) {
      if ((r & 1023) == 1023) OBRIX_TICK(vm);
      out.push_back(heap.clone_value(key));
    }
  }
  guard.release();
  return new_list(heap, std::move(out));
}

// Adds up a cloned snapshot, because an addition can run the program's code and alter the Counter.
// An empty Counter gives 0.
Result<Value, ExecError> total(VM& vm, HeapId id, CallArgs& args) {
  OBRIX_TRY(expect_no_args(args, "total"));
  Heap& heap = vm.heap;
  std::vector<Value> counts;
  for (const DictEntry& e : counter_at(heap, id, "counter_count_snapshot").live())
    counts.push_back(heap.clone_value(e.value));
  ValuesGuard guard(heap, counts);
  ValueGuard sum(heap, Value::integer(0));
  for (const Value& c : counts) {
    OBRIX_TICK(vm);
    std::int64_t out;
    // Plain ints are summed directly. Once a sum overflows or a count has another type, binary_op
    // takes over for that step.
    if (sum.get().tag == ValueTag::Int && c.tag == ValueTag::Int && !__builtin_add_overflow(sum.get().i, c.i, &out)) {
      sum.reset(Value::integer(out));
      continue;
    }
    sum.reset(OBRIX_TRY(binary_op(BinOp::Add, sum.get(), c, vm)));
  }
  return sum.release();
}

Result<Value, ExecError> update(VM& vm, HeapId id, CallArgs& args, bool subtract) {
  // The reported numbers include the receiver, hence the limit of 2 and the + 1.
  if (args.pos_count() > 1)
    return unexpected(too_many_positional_error(subtract ? "Counter.subtract" : "Counter.update", 1, 2,
                                                args.pos_count() + 1, 0));
  std::optional<Value> source;
  // Taking the argument out of `args` moves its ownership to counter_add_from.
  if (args.pos_count() == 1) source = args.take_pos(0);
  OBRIX_TRY(counter_add_from(vm, id, source, args.kw(), subtract));
  return Value::none();
}

}  // namespace

// Handles the source first and the keywords second, so a key in both is counted twice. A dict
// source brings its own counts; any other iterable counts each item as 1, so "aab" adds 2 to "a"
// and 1 to "b". A None source is dropped and ignored.
Result<void, ExecError> counter_add_from(VM& vm, HeapId id, std::optional<Value> source, std::vector<KwArg>& kw,
                                         bool subtract) {
  Heap& heap = vm.heap;
  if (source && !source->is_none()) {
    ValueGuard sg(heap, *source);
    if (source->is_ref() && heap.kind(source->heap_id()) == HeapKind::Dict) {
      // A snapshot first: a Counter updated from itself adds every count once.
      std::vector<std::pair<Value, Value>> pairs;
      for (const DictEntry& e : heap_get<HeapKind::Dict>(heap.get(source->heap_id())).live())
        pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
      OBRIX_TRY(counter_merge_mapping(vm, id, pairs, subtract));
    } else {
      std::vector<Value> items;
      OBRIX_TRY(collect_from_iterable(vm, *source, items));
      const Value one = Value::integer(1);
      for (std::size_t i = 0; i < items.size(); ++i) {
        Value key = items[i];
        // Clearing the slot keeps drop_values from releasing a key that counter_bump already
        // consumed.
        items[i] = Value::undefined();
        auto r = counter_bump(vm, id, key, one, subtract, false);
        if (!r.ok()) {
          heap.drop_values(items);
          return r;
        }
        if ((i & 255) == 255) OBRIX_TICK(vm);
      }
    }
  } else if (source) {
    heap.drop_value(*source);
  }
  if (kw.empty()) return {};
  std::vector<std::pair<Value, Value>> pairs;
  pairs.reserve(kw.size());
  for (KwArg& k : kw) {
    pairs.emplace_back(k.name, k.value);
    // Cleared so that the name and value are owned by `pairs` alone.
    k.name = k.value = Value::undefined();
  }
  return counter_merge_mapping(vm, id, pairs, subtract);
}

// Returns dict positions, not keys, with the highest counts first. They can be stale by the time
// the sort ends, so callers must check that each is still live.
Result<std::vector<std::uint32_t>, ExecError> counter_most_common_order(ValueContext& ctx, HeapId id) {
  Heap& heap = ctx.heap;
  std::vector<Value> counts;
  std::vector<std::uint32_t> positions;
  const Dict& d = counter_at(heap, id, "counter_count_snapshot");
  for (std::size_t pos = d.live_from(0); pos < d.end_pos(); pos = d.live_from(pos + 1)) {
    counts.push_back(heap.clone_value(d.at(pos).value));
    positions.push_back(static_cast<std::uint32_t>(pos));
  }
  ValuesGuard guard(heap, counts);
  std::vector<std::uint32_t> order = OBRIX_TRY(sort_positions(counts, true, ctx));
  // The sort yields indexes into `counts`, which skips dead slots. With live positions 0, 2, 5 and
  // counts 1, 7, 3 it gives 1, 2, 0, mapped here to 2, 5, 0.
  for (std::uint32_t& o : order) o = positions[o];
  return order;
}

// Returns nullopt for a name not handled here, which differs from an error raised by a method that
// is.
std::optional<CallOutcome> call_counter_method(VM& vm, HeapId counter, StringId name, CallArgs& args) {
  Result<Value, ExecError> r = Value::none();
  switch (name) {
    case sid(StaticStrings::MostCommon): r = most_common(vm, counter, args); break;
    case sid(StaticStrings::Elements): r = elements(vm, counter, args); break;
    case sid(StaticStrings::Total): r = total(vm, counter, args); break;
    case sid(StaticStrings::Update): r = update(vm, counter, args, false); break;
    case sid(StaticStrings::Subtract): r = update(vm, counter, args, true); break;
    default: return std::nullopt;
  }
  if (!r.ok()) return CallOutcome(unexpected(std::move(r).error()));
  return CallOutcome(CallResult::of(*r));
}

// Without a usable factory this is a KeyError for `key`. Otherwise the factory's result is stored
// under the key and returned; if the factory fails, nothing is stored.
Result<Value, ExecError> defaultdict_missing(VM& vm, HeapId id, const Value& key) {
  Heap& heap = vm.heap;
  const Dict& d = counter_at(heap, id, "defaultdict_missing");
  if (!d.flavour || d.flavour->kind != DictFlavourKind::DefaultDict ||
      d.flavour->default_factory.tag == ValueTag::Undefined || d.flavour->default_factory.is_none())
    return unexpected(key_error_for(vm, key));
  // The factory call can replace default_factory or drop the last outside reference to the dict,
  // so both are held until the store is done.
  ValueGuard factory(heap, heap.clone_value(d.flavour->default_factory));
  ValueGuard keep(heap, heap.clone_value(Value::ref(id)));
  CallArgs none(heap);
  ValueGuard made(heap, OBRIX_TRY(call_function_sync(vm, "default_factory", factory.get(), none)));
  // The dict gets its own references to key and value; `made` keeps the one returned to the
  // caller.
  OBRIX_TRY(dict_store(vm, id, heap.clone_value(key), heap.clone_value(made.get())));
  return made.release();
}

}  // namespace obrix
