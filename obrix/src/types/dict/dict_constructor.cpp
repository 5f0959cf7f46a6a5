// The constructor dict(): a mapping or an iterable of pairs, then keywords.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/constructors_args.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"

namespace obrix::ctor {

namespace {

// Builds a new dict object from the call's arguments. dict_from_args binds them, allocates an
// empty dict under a guard, has fill_dict load the optional source, then adds the keywords.
// fill_dict takes a snapshot when the source is itself a dict; otherwise it iterates and passes
// each element to store_pair, which insists on exactly two items. The new dict stays owned by its
// guard until the end, so an error on the way drops it along with what was already stored.
constexpr ParamSpec kDictParams[] = {{"source", false, false, ParamKind::PositionalOnly}};
constexpr ArgSpec kDictSpec{"dict", kDictParams, 1, 0, 0, ArgStyle::Clinic, false, true, false, false};

// Takes the length as text because an over-long element is reported as "> 2" without being
// counted.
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
      // A tuple (1, 2, 3) has n = 3 and is refused with "> 2" before anything is cloned.
      if (n != 2) return unexpected(pair_length_error(n == 0 ? "0" : n == 1 ? "1" : "> 2"));
      return dict_set_item_vm(vm, dict, heap.clone_value(items[0]), heap.clone_value(items[1]));
    }
  }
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
  // Asking for a third item is the only way to see that an iterator is too long, and it bounds the
  // work at three steps even for an endless one.
  auto third = OBRIX_TRY(py_next(vm, it));
  if (third) {
    heap.drop_value(*third);
    return unexpected(pair_length_error("> 2"));
  }
  return dict_set_item_vm(vm, dict, fg.release(), sg.release());
}

Result<void, ExecError> fill_dict(VM& vm, HeapId dict, const Value& source) {
  Heap& heap = vm.heap;
  if (source.is_ref() && heap.kind(source.heap_id()) == HeapKind::Dict) {
    // Copy first: storing may run user code that changes the source.
    const Dict& src = heap_get<HeapKind::Dict>(heap.get(source.heap_id()));
    OBRIX_TRY(check_memory(heap, src.len() * sizeof(DictEntry)));
    std::vector<std::pair<Value, Value>> pairs;
    pairs.reserve(std::max<std::size_t>(4, src.len()));
    for (const DictEntry& e : src.entries) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
    // Each pair's references pass to dict_set_item_vm. When pair i fails, only the pairs from i +
    // 1 on are still owned here and need dropping.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      auto r = dict_set_item_vm(vm, dict, pairs[i].first, pairs[i].second);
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
    ValueGuard g(heap, *item);
    OBRIX_TRY(store_pair(vm, dict, *item, index));
  }
}

}  // namespace

CtorResult dict_from_args(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(kDictSpec, heap);
  OBRIX_TRY(bind_args(kDictSpec, args, b, vm.interner));
  ValueGuard dict(heap, heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{})));
  const HeapId id = dict.get().heap_id();
  if (b.has(0)) OBRIX_TRY(fill_dict(vm, id, b.peek(0)));
  // Keywords come after the source, so dict({"a": 1}, a=2) ends with "a" mapped to 2. Each slot is
  // set to undefined before the store because the dict takes over both references and the
  // arguments must not keep a second claim on them.
  for (KwArg& kw : b.extra_kwargs()) {
    Value key = std::exchange(kw.name, Value::undefined());
    Value value = std::exchange(kw.value, Value::undefined());
    OBRIX_TRY(dict_set_item_vm(vm, id, key, value));
  }
  // The dict was allocated empty, so its memory charge is brought up to its filled size before it
  // is handed out.
  heap.recharge(id);
  return dict.release();
}

CtorResult construct_dict(VM& vm, CallArgs& args) { return dict_from_args(vm, args); }

}  // namespace obrix::ctor
