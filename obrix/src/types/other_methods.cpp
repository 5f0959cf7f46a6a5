// Methods and attributes of the kinds served by the run interface, the re
// module and the date types: each kind's own routine is called from here.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/types/bytes/bytes_methods.hpp"
#include "obrix/src/types/temporal/date_methods.hpp"
#include "obrix/src/types/dict/dict_methods.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/collections/namedtuple.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/files/file.hpp"
#include "obrix/src/types/files/path.hpp"
#include "obrix/src/types/re/re_pattern.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/range_slice/slice.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// The heap kind is read once and selects exactly one routine, whose outcome is passed back
// unchanged. A nullopt result means the kind has no routine in this list; `args` has not been
// touched then, so the caller still holds the arguments.
std::optional<CallOutcome> call_other_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  HeapKind kind = vm.heap.kind(self);
  if (kind == HeapKind::NamedTupleClass) return call_namedtuple_class_method(vm, self, name, args);
  if (kind == HeapKind::Range) return call_range_method(vm, self, name, args);
  if (kind == HeapKind::File) return call_file_method(vm, self, name, args);
  if (kind == HeapKind::Path) return call_path_method(vm, self, name, args);
  if (kind == HeapKind::RePattern) return call_pattern_method(vm, self, name, args);
  if (kind == HeapKind::ReMatch) return call_match_method(vm, self, name, args);
  if (kind == HeapKind::Date) return call_date_method(vm, self, name, args);
  if (kind == HeapKind::DateTime) return call_datetime_method(vm, self, name, args);
  if (kind == HeapKind::TimeDelta) return call_timedelta_method(vm, self, name, args);
  return std::nullopt;
}
// Dispatches a method called on a type rather than on an instance. nullopt means that no branch
// claimed the name.
std::optional<CallOutcome> call_type_method(VM& vm, Type t, StringId name, CallArgs& args) {
  // bytes.fromhex and dict.fromkeys walk their argument.
  if (t.is(TypeKind::Bytes) || t.is(TypeKind::Dict) || t.is(TypeKind::Counter) || t.is(TypeKind::DefaultDict)) {
    // Charged before dispatch, whatever the method name, so a refused call ends before a routine
    // starts to walk its argument. `args` is emptied here because no routine will take it over.
    if (auto e = charge_call(vm.heap, vm.interner, args)) {
      args.clear();
      return CallOutcome(unexpected(std::move(*e)));
    }
  }
  if (t.is(TypeKind::Bytes) && name == sid(StaticStrings::Fromhex)) return bytes_fromhex(vm, args);
  // Tried for every type, not just the dict ones; an empty result lets the date types have their
  // turn.
  if (auto r = call_dict_type_method(vm, t, name, args)) return r;
  if (t.is(TypeKind::Date) || t.is(TypeKind::DateTime))
    return call_temporal_type_method(vm, t.is(TypeKind::DateTime), vm.str(name), args);
  return std::nullopt;
}
// Asks each helper in turn and stops at the first that has an answer. The result has three states:
// an error, a found value, or success with an empty optional when no helper knows the attribute.
Result<std::optional<Value>, ExecError> builtin_getattr(VM& vm, const Value& obj, std::string_view name) {
  {
    // This helper can fail as well as miss, so an error also ends the search. `ok()` is tested
    // first because an error result has no optional to look into.
    auto v = namedtuple_getattr(vm, obj, name);
    if (!v.ok() || v->has_value()) return v;
  }
  if (auto v = path_getattr(vm, obj, name)) return v;
  if (auto v = file_getattr(vm, obj, name)) return v;
  if (auto v = container_getattr(vm, obj, name)) return v;
  {
    auto v = re_getattr(vm, obj, name);
    if (!v.ok() || v->has_value()) return v;
  }
  {
    auto v = temporal_getattr(vm, obj, name);
    if (!v.ok() || v->has_value()) return v;
  }
  if (auto v = slice_getattr(vm, obj, name)) return v;
  return std::optional<Value>();
}

}  // namespace obrix
