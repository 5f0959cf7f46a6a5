// The constructors list() and tuple().
#include <fmt/format.h>

#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/type_helpers.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

// Builds a list or tuple from at most one argument: none gives an empty container, otherwise the
// argument is iterated. The argument is owned here, and a guard releases it on every return path.
CtorResult construct_list(VM& vm, CallArgs& args) {
  auto arg = OBRIX_TRY(zero_or_one_arg(args, "list"));
  if (!arg) return vm.heap.allocate_value(make_heap_data<HeapKind::List>(ListData{}));
  ValueGuard g(vm.heap, *arg);
  return list_from_iterable(*arg, vm);
}

// Items are gathered in a vector first, so the tuple is allocated only once iteration has
// succeeded and its final length is known.
CtorResult construct_tuple(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  auto arg = OBRIX_TRY(zero_or_one_arg(args, "tuple"));
  if (!arg) return heap.alloc_tuple(std::vector<Value>{});
  ValueGuard g(heap, *arg);
  std::vector<Value> items;
  auto r = collect_from_iterable(vm, *arg, items);
  if (!r.ok()) {
    heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  return heap.alloc_tuple(std::move(items));
}

}  // namespace obrix::ctor
