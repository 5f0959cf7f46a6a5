// Placeholder container methods until the container methods land.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/dict_ops.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {
// Builds the AttributeError from the receiver's type name and the method name; each dispatcher
// below ends here when no name matches.
ExecError no_method(VM& vm, const Value& self, StringId name) { return attribute_error(vm.type_name_of(self), vm.str(name)); }
}  // namespace

CallOutcome call_list_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  std::string_view m = vm.str(name);
  if (m == "append") {
    // take_pos moves the reference out of the arguments, so the list becomes its owner without a
    // clone.
    Value v = args.take_pos(0);
    auto& l = heap_get<HeapKind::List>(heap.get(self));
    l.items.push_back(v);
    // The flag is only ever raised here: appending an int leaves it as it was, while appending a
    // heap value sets it.
    if (v.is_ref()) l.contains_refs = true;
    return CallResult::of(Value::none());
  }
  if (m == "pop") {
    auto& l = heap_get<HeapKind::List>(heap.get(self));
    if (l.items.empty()) return unexpected(exc_error(ExcType::IndexError, "pop from empty list"));
    // The list's reference passes to the caller, so the element is neither cloned nor dropped.
    // contains_refs is left as it was, which means it can stay true after the last heap value is
    // gone.
    Value v = l.items.back();
    l.items.pop_back();
    return CallResult::of(v);
  }
  if (m == "extend") {
    // The iterable is only borrowed and stays owned by `args`.
    OBRIX_TRY(list_extend_vm(vm, self, args.pos(0)));
    return CallResult::of(Value::none());
  }
  return unexpected(no_method(vm, Value::ref(self), name));
}

// These types answer every method name with the AttributeError and leave their arguments
// untouched.
CallOutcome call_tuple_method(VM& vm, HeapId self, StringId name, CallArgs&) { return unexpected(no_method(vm, Value::ref(self), name)); }
CallOutcome call_namedtuple_method(VM& vm, HeapId self, StringId name, CallArgs&) { return unexpected(no_method(vm, Value::ref(self), name)); }
CallOutcome call_deque_method(VM& vm, HeapId self, StringId name, CallArgs&) { return unexpected(no_method(vm, Value::ref(self), name)); }

CallOutcome call_dict_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  std::string_view m = vm.str(name);
  if (m == "get") {
    // The view is kept for the whole lookup, which compares keys and works on the dict through it.
    HeapView keep = heap.read(self);
    auto v = OBRIX_TRY(dict_get(keep.as<HeapKind::Dict>(), args.pos(0), vm));
    if (v) return CallResult::of(*v);
    // The default is moved out of the arguments only when the key is missing; without a second
    // argument the answer is None.
    return CallResult::of(args.pos_count() > 1 ? args.take_pos(1) : Value::none());
  }
  if (m == "keys" || m == "items" || m == "values") {
    // The view stores just the dict's id, so it needs a reference of its own. It copies no
    // entries, and later changes to the dict show through it.
    heap.inc_ref(self);
    DictViewData dv{self};
    if (m == "keys") return CallResult::of(heap.allocate_value(make_heap_data<HeapKind::DictKeys>(dv)));
    if (m == "items") return CallResult::of(heap.allocate_value(make_heap_data<HeapKind::DictItems>(dv)));
    return CallResult::of(heap.allocate_value(make_heap_data<HeapKind::DictValues>(dv)));
  }
  return unexpected(no_method(vm, Value::ref(self), name));
}

CallOutcome call_dict_view_method(VM& vm, HeapId self, StringId name, CallArgs&) { return unexpected(no_method(vm, Value::ref(self), name)); }
CallOutcome call_set_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  if (vm.str(name) == "add") {
    // The element is handed over to the set, as in append, so nothing is left here to release.
    OBRIX_TRY(set_add_vm(vm, self, args.take_pos(0)));
    return CallResult::of(Value::none());
  }
  return unexpected(no_method(vm, Value::ref(self), name));
}

}  // namespace obrix
