// iter(object) and iter(callable, sentinel).
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/constructors_args.hpp"

namespace obrix::ctor {

namespace {

constexpr ParamSpec kIterParams[] = {
    {"object", false, true, ParamKind::PositionalOnly},
    {"sentinel", false, false, ParamKind::PositionalOnly},
};
constexpr ArgSpec kIterSpec{"iter", kIterParams, 2, 1, 1, ArgStyle::Positional};

}  // namespace

CtorResult construct_iter(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(kIterSpec, heap);
  OBRIX_TRY(bind_args(kIterSpec, args, b, vm.interner));
  if (!b.has(0)) return unexpected(missing_argument_error_by_style(kIterSpec, 0));
  if (!b.has(1)) return py_iter(vm, b.peek(0));
  if (!value_is_callable(b.peek(0), heap))
    return unexpected(exc_error(ExcType::TypeError, "iter(v, w): v must be callable"));
  CallableIteratorData c{b.take(0), b.take(1), false};
  return heap.allocate_value(make_heap_data<HeapKind::CallableIterator>(c));
}

}  // namespace obrix::ctor
