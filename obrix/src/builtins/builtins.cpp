// The builtin-function dispatch: one routine per builtin id.
#include "obrix/src/builtins/builtins.hpp"

#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/builtins/open.hpp"
#include "obrix/src/limits/work_charge.hpp"

namespace obrix {

namespace {

BuiltinResult builtin_open(VM&, CallArgs&) {
  // Files arrive with the run interface's host-backed file layer.
  return unexpected(exc_error(ExcType::NotImplementedError, "open() is not available yet"));
}

using Routine = BuiltinResult (*)(VM&, CallArgs&);

// In BuiltinFunction order.
constexpr Routine kRoutines[kBuiltinFunctionCount] = {
    builtin_abs,      builtin_all,     builtin_any,      builtin_bin,     builtin_chr,     builtin_divmod,
    builtin_enumerate, builtin_filter, builtin_getattr,  builtin_hasattr, builtin_hash,    builtin_hex,
    builtin_id,       builtin_isinstance, builtin_len,   builtin_map,     builtin_max,     builtin_min,
    builtin_next,     builtin_oct,     builtin_open,     builtin_ord,     builtin_pow,     builtin_print,
    builtin_repr,     builtin_reversed, builtin_round,   builtin_setattr, builtin_sorted,  builtin_sum,
    builtin_type,     builtin_zip,
};

// The builtins that walk their arguments or make a value of their size
// (the others take constant time, or walk through an iterator that
// counts its own steps): they charge that work to the time check.
constexpr bool walks_arguments(BuiltinFunction f) noexcept {
  using B = BuiltinFunction;
  switch (f) {
    case B::Abs: case B::All: case B::Any: case B::Bin: case B::Divmod: case B::Hash: case B::Hex:
    case B::Max: case B::Min: case B::Oct: case B::Pow: case B::Print: case B::Repr: case B::Round:
    case B::Sorted: case B::Sum: return true;
    default: return false;
  }
}

}  // namespace

CallOutcome call_builtin_function(VM& vm, BuiltinFunction f, CallArgs& args) {
  // open() suspends the run with a request, which a plain routine cannot.
  if (f == BuiltinFunction::Open) return call_open(vm, args);
  if (!walks_arguments(f) || !vm.heap.duration_limit()) [[likely]] {
    Value v = OBRIX_TRY(kRoutines[static_cast<std::uint8_t>(f)](vm, args));
    return CallResult::of(v);
  }
  if (auto e = charge_call(vm.heap, vm.interner, args)) {
    args.clear();
    return unexpected(std::move(*e));
  }
  Value v = OBRIX_TRY(kRoutines[static_cast<std::uint8_t>(f)](vm, args));
  if (auto e = charge_values(vm.heap, vm.interner, &v)) {
    vm.heap.drop_value(v);
    return unexpected(std::move(*e));
  }
  return CallResult::of(v);
}

}  // namespace obrix
