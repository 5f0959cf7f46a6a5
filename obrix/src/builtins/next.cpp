// next(iterator[, default]).
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"

namespace obrix {

BuiltinResult builtin_next(VM& vm, CallArgs& args) {
  BoundArgs bound(vm.heap, specs::next);
  OBRIX_TRY(bind_native_args(specs::next, args, bound, vm.interner));
  const Value it = OBRIX_TRY(bound.required(0));
  auto item = OBRIX_TRY(next_of_value(vm, it));
  if (item) return *item;
  // The default answers exhaustion only: an error from the iterator has already returned above,
  // and an item that is itself None was returned as an item.
  if (bound.has(1)) return bound.take(1);
  return unexpected(exc_error_no_arg(ExcType::StopIteration));
}

}  // namespace obrix
