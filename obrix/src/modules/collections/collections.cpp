// The constructors of the collections module's types: defaultdict(),
// Counter() and deque().
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/constructors_args.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

namespace {

constexpr ParamSpec kDequeParams[] = {
    {"iterable", true, false, ParamKind::PositionalOrKeyword},
    {"maxlen", true, false, ParamKind::PositionalOrKeyword},
};
constexpr ArgSpec kDequeSpec{"deque", kDequeParams, 2, 0, 0, ArgStyle::Clinic};

Dict& dict_of(Heap& heap, const Value& v) { return heap_get<HeapKind::Dict>(heap.get(v.heap_id())); }

// Counts each item of `iterable` into the Counter `counter`.
Result<void, ExecError> count_elements(VM& vm, HeapId counter, const Value& iterable) {
  Heap& heap = vm.heap;
  Value it = OBRIX_TRY(py_iter(vm, iterable));
  ValueGuard ig(heap, it);
  while (true) {
    auto item = OBRIX_TRY(py_next(vm, it));
    if (!item) break;
    ValueGuard key(heap, *item);
    // The Counter is not reachable by the program yet, so a position found
    // stays valid while its count is raised.
    HeapView keep = heap.read(counter);
    Dict& d = keep.as<HeapKind::Dict>();
    DictFind f = OBRIX_TRY(dict_find_key(d, key.get(), vm));
    if (f.found) {
      Value& count = d.entries[f.position].value;
      if (count.tag == ValueTag::Int && count.i < INT64_MAX) {
        ++count.i;
        continue;
      }
      Value next = OBRIX_TRY(binary_op(BinOp::Add, count, Value::integer(1), vm));
      heap.drop_value(count);
      count = next;
      if (next.is_ref()) d.contains_refs = true;
      continue;
    }
    keep.release();
    OBRIX_TRY(dict_set_item_vm(vm, counter, key.release(), Value::integer(1)));
  }
  heap.recharge(counter);
  return {};
}

// Adds `count` to the Counter's count of `key` (both owned), as
// Counter.update does once the Counter holds anything.
Result<void, ExecError> add_count(VM& vm, HeapId counter, Value key, Value count) {
  Heap& heap = vm.heap;
  ValueGuard kg(heap, key);
  ValueGuard cg(heap, count);
  std::optional<Value> old;
  {
    HeapView keep = heap.read(counter);
    old = OBRIX_TRY(dict_get(keep.as<HeapKind::Dict>(), key, vm));
  }
  ValueGuard og(heap, old.value_or(Value::integer(0)));
  Value sum = OBRIX_TRY(binary_op(BinOp::Add, count, og.get(), vm));
  return dict_set_item_vm(vm, counter, kg.release(), sum);
}

}  // namespace

CtorResult construct_defaultdict(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  Value factory = Value::undefined();
  if (args.pos_count() > 0) {
    factory = args.take_pos(0);
    CallArgs rest(heap);
    const std::size_t n = args.pos_count();
    for (std::size_t i = 1; i < n; ++i) rest.push_pos(args.take_pos(i));
    for (KwArg& k : args.kw()) {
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
  Value d = OBRIX_TRY(dict_from_args(vm, args));
  Dict& dict = dict_of(heap, d);
  auto flavour = std::make_unique<DictFlavour>();
  flavour->kind = DictFlavourKind::DefaultDict;
  Value f = fg.release();
  flavour->default_factory = f.is_none() ? Value::undefined() : f;
  dict.flavour = std::move(flavour);
  if (f.is_ref()) dict.contains_refs = true;
  return d;
}

CtorResult construct_counter(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  const std::size_t p = args.pos_count();
  if (p >= 2) {
    args.clear();
    return unexpected(too_many_positional_error("Counter.__init__", 1, 2, p + 1, 0));
  }
  ValueGuard iterable(heap, p == 1 ? args.take_pos(0) : Value::undefined());
  Dict empty;
  empty.flavour = std::make_unique<DictFlavour>();
  empty.flavour->kind = DictFlavourKind::Counter;
  ValueGuard counter(heap, heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(empty))));
  if (!iterable.get().is_undefined()) {
    const Value& src = iterable.get();
    if (src.is_ref() && heap.kind(src.heap_id()) == HeapKind::Dict) {
      // A mapping's counts are taken as they are: a copy marked as Counter.
      CallArgs copy(heap, heap.clone_value(src));
      Value d = OBRIX_TRY(dict_from_args(vm, copy));
      dict_of(heap, d).flavour = std::move(dict_of(heap, counter.get()).flavour);
      counter.reset(d);
    } else {
      OBRIX_TRY(count_elements(vm, counter.get().heap_id(), src));
    }
  }
  // Keywords are plain stores into an empty Counter, else added counts.
  const HeapId id = counter.get().heap_id();
  const bool add = dict_of(heap, counter.get()).len() != 0;
  for (KwArg& k : args.kw()) {
    Value key = std::exchange(k.name, Value::undefined());
    Value value = std::exchange(k.value, Value::undefined());
    if (add)
      OBRIX_TRY(add_count(vm, id, key, value));
    else
      OBRIX_TRY(dict_set_item_vm(vm, id, key, value));
  }
  return counter.release();
}

CtorResult construct_deque(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.pos_count() >= 3) {
    const std::size_t n = args.pos_count();
    args.clear();
    return unexpected(exc_error(ExcType::TypeError, fmt::format("deque() takes at most 2 arguments ({} given)", n)));
  }
  BoundArgs b(kDequeSpec, heap);
  OBRIX_TRY(bind_args(kDequeSpec, args, b, vm.interner));
  std::optional<std::size_t> maxlen;
  if (b.has(1) && !b.peek(1).is_none()) {
    const Value& m = b.peek(1);
    if (m.tag == ValueTag::Int || m.tag == ValueTag::Bool) {
      if (m.i < 0) return unexpected(exc_error(ExcType::ValueError, "maxlen must be non-negative"));
      maxlen = static_cast<std::size_t>(m.i);
    } else if (big_int_of(m, heap, vm.interner) != nullptr) {
      return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
    } else {
      return unexpected(exc_error(ExcType::TypeError, "an integer is required"));
    }
  }
  DequeData q;
  q.maxlen = maxlen;
  if (b.has(0)) {
    std::vector<Value> items;
    auto r = collect_iterable(vm, b.peek(0), items);
    if (!r.ok()) {
      heap.drop_values(items);
      return unexpected(std::move(r).error());
    }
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
