// `with`: the context-manager protocol of file objects and user instances.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/py_type.hpp"

namespace obrix {

// Tests __exit__ before __enter__, so a class with neither method is reported as missing __exit__,
// and one that has only __exit__ as missing __enter__. `missing` is filled even on success (a file
// returns true with "__exit__" in it), so it means something only when the result is false.
bool with_supported(VM& vm, const Value& mgr, std::string& missing) {
  missing = "__exit__";
  if (!mgr.is_ref()) return false;
  HeapData& d = vm.heap.get(mgr.heap_id());
  if (heap_kind(d) == HeapKind::File) return true;
  if (heap_kind(d) != HeapKind::Instance) return false;
  HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
  if (!class_lookup_text(vm, cls, "__exit__")) return false;
  missing = "__enter__";
  return class_lookup_text(vm, cls, "__enter__").has_value();
}

// `mgr` is borrowed: a file is its own `as` value and so comes back as a fresh clone, while an
// instance gives whatever its __enter__ returns.
CallOutcome with_enter(VM& vm, const Value& mgr) {
  Heap& heap = vm.heap;
  HeapData& d = heap.get(mgr.heap_id());
  if (heap_kind(d) == HeapKind::File) {
    if (heap_get<HeapKind::File>(d)->closed)
      return unexpected(exc_error(ExcType::ValueError, "I/O operation on closed file."));
    return CallResult::of(heap.clone_value(mgr));
  }
  if (heap_kind(d) == HeapKind::Instance) {
    HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
    auto m = class_lookup_text(vm, cls, "__enter__");
    if (!m)
      return unexpected(exc_error(
          ExcType::TypeError,
          fmt::format("'{}' object does not support the context manager protocol (missed __enter__ method)",
                      class_name(cls, heap, vm.interner))));
    // The guard holds a reference of its own to the method while user code runs, which may rebind
    // the name on the class.
    ValueGuard mg(heap, heap.clone_value(*m));
    CallArgs args(heap);
    return call_bound_to_instance(vm, mg.get(), mgr.heap_id(), args);
  }
  return unexpected(attribute_error(vm.type_name_of(mgr), "__enter__"));
}

// The result of __exit__ goes back untested; whether it suppresses the exception is for the caller
// to decide. `exc` is empty when the block ended normally.
CallOutcome with_exit(VM& vm, const Value& mgr, std::optional<HeapId> exc) {
  Heap& heap = vm.heap;
  HeapData& d = heap.get(mgr.heap_id());
  if (heap_kind(d) == HeapKind::File) {
    // Unlike entering, this does not look at the flag first: a file the block already closed
    // leaves without an error.
    heap_get<HeapKind::File>(d)->closed = true;
    return CallResult::of(Value::none());
  }
  if (heap_kind(d) == HeapKind::Instance) {
    HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
    auto m = class_lookup_text(vm, cls, "__exit__");
    if (!m) return unexpected(attribute_error(class_name(cls, heap, vm.interner), "__exit__"));
    ValueGuard mg(heap, heap.clone_value(*m));
    CallArgs args(heap);
    if (exc) {
      HeapData& ed = heap.get(*exc);
      if (heap_kind(ed) != HeapKind::Exception)
        return unexpected(ExecError::internal("Instance py_exit called with a non-exception heap id"));
      args.push_pos(Value::exc_type(heap_get<HeapKind::Exception>(ed).exc->exc_type));
      // The argument list takes a reference of its own, since `exc` still belongs to the caller.
      heap.inc_ref(*exc);
      args.push_pos(Value::ref(*exc));
      // The traceback argument is None even when there is an exception.
      args.push_pos(Value::none());
    } else {
      args.push_pos(Value::none());
      args.push_pos(Value::none());
      args.push_pos(Value::none());
    }
    return call_bound_to_instance(vm, mg.get(), mgr.heap_id(), args);
  }
  return unexpected(attribute_error(vm.type_name_of(mgr), "__exit__"));
}

CallOutcome with_op(VM& vm, Opcode op) {
  ValueStack& st = vm.stack;
  switch (op) {
    case Opcode::BeforeWith: {
      // The manager stays on the stack under the result, where the exit instructions find it.
      const Value mgr = st.top();
      std::string missing;
      if (!with_supported(vm, mgr, missing))
        return unexpected(
            exc_error(ExcType::TypeError,
                      fmt::format("'{}' object does not support the context manager protocol (missed {} method)",
                                  vm.type_name_of(mgr), missing)));
      return with_enter(vm, mgr);
    }
    case Opcode::WithExit: {
      // Popping makes this case the owner, so the manager is dropped after the call whether
      // __exit__ succeeded or raised.
      const Value mgr = st.pop();
      if (!mgr.is_ref()) return unexpected(ExecError::internal("WithExit: expected context-manager ref on stack"));
      auto res = with_exit(vm, mgr, std::nullopt);
      vm.heap.drop_value(mgr);
      return res;
    }
    // Every opcode other than the two above lands here. Exception and manager are only peeked, so
    // both are still on the stack after the call.
    default: {
      const Value exc = st.peek(0), mgr = st.peek(1);
      if (!exc.is_ref()) return unexpected(ExecError::internal("WithExceptStart: expected exception ref on stack"));
      if (!mgr.is_ref())
        return unexpected(ExecError::internal("WithExceptStart: expected context-manager ref on stack"));
      return with_exit(vm, mgr, exc.heap_id());
    }
  }
}

}  // namespace obrix
