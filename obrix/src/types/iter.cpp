// iter(object) and iter(callable, sentinel).
#include "obrix/src/args/specs.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/type_helpers.hpp"

namespace obrix::ctor {

CtorResult construct_iter(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::iter);
  OBRIX_TRY(bind_native_args(specs::iter, args, b, vm.interner));
  const Value& object = OBRIX_TRY(b.required(0));
  // Without a sentinel this is the plain form, and object may be any value that py_iter accepts.
  if (!b.has(1)) return py_iter(vm, object);
  if (!value_is_callable(object, heap))
    return unexpected(exc_error(ExcType::TypeError, "iter(v, w): v must be callable"));
  // Both references move from the bound arguments into the iterator, so b no longer releases them
  // when it goes out of scope.
  CallableIteratorData c{b.take(0), b.take(1), false};
  return heap.allocate_value(make_heap_data<HeapKind::CallableIterator>(c));
}

}  // namespace obrix::ctor
