// The constructors set() and frozenset().
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/types/set/set_ops.hpp"

namespace obrix::ctor {

// Builds into an ordinary heap set first, even for frozenset, since the elements are added through
// the set's heap id.
CtorResult construct_set(VM& vm, CallArgs& args, bool frozen) {
  Heap& heap = vm.heap;
  auto arg = OBRIX_TRY(zero_or_one_arg(args, frozen ? "frozenset" : "set"));
  ValueGuard g(heap, arg.value_or(Value::undefined()));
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
  // The set was allocated while empty, so its charge is brought up to date after filling.
  if (!frozen) {
    heap.recharge(set.get().heap_id());
    return set.release();
  }
  SetStorage& s = heap_get<HeapKind::Set>(heap.get(set.get().heap_id()));
  FrozenSetData f{std::move(s), 0};
  // The temporary set must hold no elements when its guard drops it, because they now belong to
  // `f`.
  s = SetStorage{};
  return heap.allocate_value(make_heap_data<HeapKind::FrozenSet>(std::move(f)));
}

}  // namespace obrix::ctor
