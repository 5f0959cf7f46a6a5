// Methods and attributes of the kinds served by the run interface, the re
// module and the date types; none yet.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/bytes_methods.hpp"
#include "obrix/src/types/dict_ops.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {
ExecError no_method(VM& vm, const Value& self, StringId name) { return attribute_error(vm.type_name_of(self), vm.str(name)); }
}  // namespace

std::optional<CallOutcome> call_other_method(VM&, HeapId, StringId, CallArgs&) { return std::nullopt; }
std::optional<CallOutcome> call_type_method(VM& vm, Type t, StringId name, CallArgs& args) {
  if (t.is(TypeKind::Bytes) && name == sid(StaticStrings::Fromhex)) return bytes_fromhex(vm, args);
  return std::nullopt;
}
Result<std::optional<Value>, ExecError> builtin_getattr(VM&, const Value&, StringId) { return std::optional<Value>(); }

}  // namespace obrix
