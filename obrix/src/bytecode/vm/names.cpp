// Names the program does not define itself (builtins and the module's
// special names), and how a callable's result is acted on.
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/compile/prepare.hpp"

namespace obrix {

std::optional<Value> builtin_by_name(std::string_view name) {
  if (name == "NotImplemented") return Value::not_implemented();
  if (name == "Ellipsis") return Value::ellipsis();
  return builtin_from_str(name);
}

std::optional<Value> module_dunder(VM& vm, std::string_view name) {
  if (name == "__doc__" || name == "__spec__" || name == "__package__") return Value::none();
  if (name == "__name__") return make_str(vm.heap, "__main__");
  if (name == "__debug__") return Value::boolean(true);
  if (name == "__annotations__") return vm.heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{}));
  return std::nullopt;
}

Flow apply_call_result(VM& vm, CallOutcome&& r, VmExit& exit) {
  if (!r.ok()) return raise_error(vm, std::move(r).error(), exit);
  CallResult& cr = *r;
  switch (cr.kind) {
    case CallResult::Kind::Value: vm.stack.push(cr.value); return Flow::Next;
    case CallResult::Kind::FramePushed: return Flow::Reload;
    case CallResult::Kind::AwaitValue: vm.stack.push(cr.value); return await_value(vm, exit);
    case CallResult::Kind::ExternalCall:
    case CallResult::Kind::MethodCall:
    case CallResult::Kind::OsCall:
    case CallResult::Kind::OsCallWithPending: {
      exit = VmExit{};
      exit.kind = cr.kind == CallResult::Kind::ExternalCall ? VmExit::Kind::ExternalCall
                  : cr.kind == CallResult::Kind::MethodCall ? VmExit::Kind::MethodCall
                                                            : VmExit::Kind::OsCall;
      if (cr.kind == CallResult::Kind::OsCallWithPending) {
        vm.pending_os_result = cr.host->pending;
        vm.pending_os_file = cr.host->pending_file;
      }
      exit.host = std::move(cr.host);
      exit.call_id = vm.next_call_id++;
      return Flow::Exit;
    }
  }
  return Flow::Next;
}

}  // namespace obrix
