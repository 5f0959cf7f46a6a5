// The builtin-function dispatch: one routine per builtin id.
#include "obrix/src/builtins/builtins.hpp"

#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/builtins/open.hpp"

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

}  // namespace

CallOutcome call_builtin_function(VM& vm, BuiltinFunction f, CallArgs& args) {
  // open() suspends the run with a request, which a plain routine cannot.
  if (f == BuiltinFunction::Open) return call_open(vm, args);
  Value v = OBRIX_TRY(kRoutines[static_cast<std::uint8_t>(f)](vm, args));
  return CallResult::of(v);
}

}  // namespace obrix
