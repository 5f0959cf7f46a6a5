// Placeholder str and bytes methods until the string methods land.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/dict_ops.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {
ExecError no_method(VM& vm, const Value& self, StringId name) { return attribute_error(vm.type_name_of(self), vm.str(name)); }
}  // namespace

// Dispatches on the method's name. The receiver's text is copied first, so upper and lower can
// change it in place.
CallOutcome call_str_method(VM& vm, const Value& self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  std::string text(*str_text(self, heap, vm.interner));
  std::string_view m = vm.str(name);
  if (m == "join") {
    std::vector<Value> items;
    auto r = collect_iterable(vm, args.pos(0), items);
    // Items gathered before the iteration failed are still held in the vector and must be dropped
    // here.
    if (!r.ok()) { heap.drop_values(items); return unexpected(std::move(r).error()); }
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The separator goes before each item but the first: "," with ["a", "b"] gives "a,b", and an
      // empty list gives an empty text.
      if (i) out += text;
      auto t = str_text(items[i], heap, vm.interner);
      if (!t) { heap.drop_values(items); return unexpected(exc_error(ExcType::TypeError, "sequence item: expected str instance")); }
      out += *t;
    }
    // The result holds copies of the items' bytes, so their references can go before the new str
    // is made.
    heap.drop_values(items);
    return CallResult::of(make_str(heap, out));
  }
  if (m == "upper" || m == "lower") {
    // The unsigned char cast matters: toupper and tolower are undefined for negative values other
    // than EOF.
    for (char& c : text) c = m == "upper" ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return CallResult::of(make_str(heap, text));
  }
  return unexpected(no_method(vm, self, name));
}

CallOutcome call_bytes_method(VM& vm, const Value& self, StringId name, CallArgs&) { return unexpected(no_method(vm, self, name)); }


}  // namespace obrix
