// Range objects have no methods: every method call names the missing
// attribute, as the attribute read would.
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"

namespace obrix {

CallOutcome call_range_method(VM& vm, HeapId, StringId name, CallArgs& args) {
  args.clear();
  return unexpected(no_such_method("range", vm.str(name)));
}

}  // namespace obrix
