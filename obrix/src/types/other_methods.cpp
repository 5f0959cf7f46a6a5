// Methods and attributes of the kinds served by the run interface, the re
// module and the date types; none yet.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/bytes_methods.hpp"
#include "obrix/src/types/dict_methods.hpp"
#include "obrix/src/types/dict_ops.hpp"
#include "obrix/src/types/namedtuple.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/file.hpp"
#include "obrix/src/types/path.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

std::optional<CallOutcome> call_other_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  if (vm.heap.kind(self) == HeapKind::NamedTupleClass) return call_namedtuple_class_method(vm, self, name, args);
  if (vm.heap.kind(self) == HeapKind::Range) return call_range_method(vm, self, name, args);
  if (vm.heap.kind(self) == HeapKind::File) return call_file_method(vm, self, name, args);
  if (vm.heap.kind(self) == HeapKind::Path) return call_path_method(vm, self, name, args);
  return std::nullopt;
}
std::optional<CallOutcome> call_type_method(VM& vm, Type t, StringId name, CallArgs& args) {
  if (t.is(TypeKind::Bytes) && name == sid(StaticStrings::Fromhex)) return bytes_fromhex(vm, args);
  if (auto r = call_dict_type_method(vm, t, name, args)) return r;
  return std::nullopt;
}
Result<std::optional<Value>, ExecError> builtin_getattr(VM& vm, const Value& obj, StringId name) {
  if (auto v = namedtuple_getattr(vm, obj, vm.str(name))) return v;
  if (auto v = path_getattr(vm, obj, vm.str(name))) return v;
  if (auto v = file_getattr(vm, obj, vm.str(name))) return v;
  if (auto v = container_getattr(vm, obj, vm.str(name))) return v;
  if (auto v = range_getattr(vm, obj, vm.str(name))) return v;
  return std::optional<Value>();
}

}  // namespace obrix
