// Calling a builtin type: the dispatch over constructible types. Each type's
// constructor sits beside its type (numbers/, str/, list_tuple/, dict/,
// set/, range_slice/, files/, temporal/, collections/).
#include "obrix/src/types/constructors.hpp"

#include <fmt/format.h>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/type_helpers.hpp"

namespace obrix {

namespace ctor {

// Returns an empty optional for a call without arguments, letting the constructor choose its empty
// value, and otherwise moves the single argument out to the caller. A refused call has its
// arguments released here, so the caller has nothing left to clean up.
Result<std::optional<Value>, ExecError> zero_or_one_arg(CallArgs& args, std::string_view name) {
  const std::size_t n = args.pos_count();
  if (!args.has_kw() && n <= 1) {
    if (n == 0) return std::optional<Value>();
    return std::optional<Value>(args.take_pos(0));
  }
  args.clear();
  return unexpected(too_many_args_error(name, 1, n));
}

}  // namespace ctor

namespace {

// Declared ahead because call_builtin_type uses it before the dispatch table is defined.
Result<Value, ExecError> construct_builtin(VM& vm, Type t, CallArgs& args);

// The constructors that take constant time whatever their arguments.
bool constant_time_constructor(Type t) noexcept {
  switch (t.kind()) {
    case TypeKind::Bool: case TypeKind::Iterator: case TypeKind::Range: case TypeKind::Slice: return true;
    default: return false;
  }
}

}  // namespace

// The constructors charge the work of walking their arguments and of
// making their value to the time check.
Result<Value, ExecError> call_builtin_type(VM& vm, Type t, CallArgs& args) {
  // Charging only matters under a duration limit, so without one the call goes straight to the
  // dispatch.
  if (!vm.heap.duration_limit() || constant_time_constructor(t)) return construct_builtin(vm, t, args);
  // The arguments must be charged before construction, because the constructor consumes them. If
  // the charge fails no constructor has run, so they are released here.
  if (auto e = charge_call(vm.heap, vm.interner, args)) {
    args.clear();
    return unexpected(std::move(*e));
  }
  Value v = OBRIX_TRY(construct_builtin(vm, t, args));
  // The size of the result is known only once it exists, hence a second charge. When that one
  // fails the finished value is still owned here and must be dropped, since only the error is
  // returned.
  if (auto e = charge_values(vm.heap, vm.interner, &v)) {
    vm.heap.drop_value(v);
    return unexpected(std::move(*e));
  }
  return v;
}

namespace {

// Each listed kind hands `args` to its constructor, which consumes them. A kind that is not listed
// leaves the switch, so its arguments are cleared here before the TypeError.
Result<Value, ExecError> construct_builtin(VM& vm, Type t, CallArgs& args) {
  using namespace ctor;
  switch (t.kind()) {
    case TypeKind::Bool: return construct_bool(vm, args);
    case TypeKind::Int: return construct_int(vm, args);
    case TypeKind::Float: return construct_float(vm, args);
    case TypeKind::Str: return construct_str(vm, args);
    case TypeKind::Bytes: return construct_bytes(vm, args);
    case TypeKind::List: return construct_list(vm, args);
    case TypeKind::Tuple: return construct_tuple(vm, args);
    // Set and frozenset share one constructor; the flag selects the frozen form.
    case TypeKind::Set: return construct_set(vm, args, false);
    case TypeKind::FrozenSet: return construct_set(vm, args, true);
    case TypeKind::Iterator: return construct_iter(vm, args);
    case TypeKind::Dict: return dict_from_args(args, vm);
    case TypeKind::DefaultDict: return construct_defaultdict(vm, args);
    case TypeKind::Counter: return construct_counter(vm, args);
    case TypeKind::Deque: return construct_deque(vm, args);
    case TypeKind::Range: return construct_range(vm, args);
    case TypeKind::Slice: return construct_slice(vm, args);
    case TypeKind::Path: return construct_path(vm, args);
    case TypeKind::Date: return construct_date(vm, args);
    case TypeKind::DateTime: return construct_datetime(vm, args);
    case TypeKind::TimeDelta: return construct_timedelta(vm, args);
    case TypeKind::TimeZone: return construct_timezone(vm, args);
    default: break;
  }
  args.clear();
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("cannot create '{}' instances", type_name(t, vm.heap, vm.interner))));
}

}  // namespace

}  // namespace obrix
