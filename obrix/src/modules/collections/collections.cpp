// The constructors of the collections module's types: defaultdict(),
// Counter() and deque().
#include <fmt/format.h>

#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/dict/dict_methods.hpp"
#include "obrix/src/types/type_helpers.hpp"

namespace obrix::ctor {

// Turns call arguments into the heap value behind defaultdict, Counter and deque. The first two
// are Dict entries marked by a DictFlavour record, the third is a DequeData with its own buffer.
// defaultdict takes its factory off the front and leaves the remaining arguments to
// dict_from_args, while Counter allocates an empty dict first and lets counter_add_from fill it in
// place. Values taken out of the arguments sit in guards or local containers until the result owns
// them, so that an early error return can release them.
CtorResult construct_defaultdict(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  Value factory = Value::undefined();
  if (args.pos_count() > 0) {
    factory = args.take_pos(0);
    CallArgs rest(heap);
    const std::size_t n = args.pos_count();
    for (std::size_t i = 1; i < n; ++i) rest.push_pos(args.take_pos(i));
    for (KwArg& k : args.kw()) {
      // Ownership passes to rest here, so the old slots are blanked; otherwise args.clear() below
      // would drop values that rest now holds.
      rest.push_kw(k.name, k.value);
      k.name = k.value = Value::undefined();
    }
    args.clear();
    args = std::move(rest);
  }
  ValueGuard fg(heap, factory);
  if (!factory.is_undefined() && !factory.is_none() && !value_is_callable(factory, heap)) {
    args.clear();
    return unexpected(exc_error(ExcType::TypeError, "first argument must be callable or None"));
  }
  ValueGuard dg(heap, OBRIX_TRY(dict_from_args(args, vm)));
  const HeapId d = dg.get().heap_id();
  Dict& dict = heap_get<HeapKind::Dict>(heap.get(d));
  auto flavour = std::make_unique<DictFlavour>();
  flavour->kind = DictFlavourKind::DefaultDict;
  Value f = fg.release();
  // A factory of None and a missing factory are both stored as Undefined, so later code has one
  // case to test for.
  flavour->default_factory = f.is_none() ? Value::undefined() : f;
  dict.flavour = std::move(flavour);
  if (f.is_ref()) dict.contains_refs = true;
  // The flavour record is storage of the entry made before it.
  heap.recharge(d);
  return dg.release();
}

CtorResult construct_counter(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  const std::size_t p = args.pos_count();
  if (p >= 2) {
    args.clear();
    // The count passed is p + 1 because self is counted too: Counter(a, b) reports 3.
    return unexpected(too_many_positional_error("Counter.__init__", 1, 2, p + 1, 0));
  }
  std::optional<Value> source;
  if (p == 1) source = args.take_pos(0);
  Dict empty;
  empty.flavour = std::make_unique<DictFlavour>();
  empty.flavour->kind = DictFlavourKind::Counter;
  ValueGuard counter(heap, heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(empty))));
  OBRIX_TRY(counter_add_from(vm, counter.get().heap_id(), source, args.kw(), false));
  return counter.release();
}

CtorResult construct_deque(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::deque);
  OBRIX_TRY(bind_native_args(specs::deque, args, b, vm.interner));
  std::optional<std::size_t> maxlen;
  if (b.has(1) && !b.get(1).is_none()) {
    auto m = OBRIX_TRY(int_arg_from_value(b.get(1), heap, vm.interner, ssize_overflow_error));
    if (!m) return unexpected(exc_error(ExcType::TypeError, "an integer is required"));
    if (*m < 0) return unexpected(exc_error(ExcType::ValueError, "maxlen must be non-negative"));
    maxlen = static_cast<std::size_t>(*m);
  }
  DequeData q;
  q.maxlen = maxlen;
  if (b.has(0)) {
    std::vector<Value> items;
    auto r = collect_from_iterable(vm, b.get(0), items);
    // A failing iterator may already have delivered some items, which have to be released by hand.
    if (!r.ok()) {
      heap.drop_values(items);
      return unexpected(std::move(r).error());
    }
    // The last maxlen items stay: with five items and maxlen 3, drop is 2, so the first two are
    // released and then erased from the vector.
    if (maxlen && items.size() > *maxlen) {
      const std::size_t drop = items.size() - *maxlen;
      for (std::size_t i = 0; i < drop; ++i) heap.drop_value(items[i]);
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    for (const Value& v : items) q.contains_refs |= v.is_ref();
    q.len = items.size();
    q.buf = std::move(items);
  }
  return heap.allocate_value(make_heap_data<HeapKind::Deque>(std::move(q)));
}

}  // namespace obrix::ctor
