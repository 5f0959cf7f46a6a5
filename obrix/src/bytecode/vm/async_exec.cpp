// `await`: coroutines run as frames of the loop; a gather runs its
// awaitables one after another to completion. Without host futures no
// coroutine can be suspended, so running them in order is exactly the
// order a cooperative scheduler would produce.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"

namespace obrix {

namespace {

// Pushes the frame of a coroutine that has not started; the coroutine
// reference `coro` is handed to the frame.
Result<void, ExecError> enter_coroutine(VM& vm, HeapId coro) {
  Heap& heap = vm.heap;
  CoroutineData& c = heap_get<HeapKind::Coroutine>(heap.get(coro));
  if (c.state != 0) {
    heap.dec_ref(coro);
    return unexpected(exc_error(ExcType::RuntimeError, "cannot reuse already awaited coroutine"));
  }
  c.state = 1;
  const FunctionDef& fd = vm.program.functions[c.function];
  CallFrame f;
  f.code = &fd.code;
  f.stack_base = vm.stack.size();
  f.exception_base = vm.exception_stack.size();
  f.function_id = c.function;
  if (!vm.frames.empty() && vm.current_ip <= UINT32_MAX) f.call_site_ip = static_cast<std::uint32_t>(vm.current_ip);
  f.namespace_size = fd.namespace_size;
  f.coroutine = coro;
  std::vector<Value> ns = std::move(c.namespace_values);
  c.namespace_values.clear();
  vm.stack.reserve_more(ns.size() + fd.code.stack_size + 1);
  for (const Value& v : ns) vm.stack.push(v);
  return vm.push_frame(f);
}

// Runs one awaitable to completion from native code.
Result<Value, ExecError> await_sync(VM& vm, const Value& aw);

Result<Value, ExecError> run_gather(VM& vm, HeapId g) {
  Heap& heap = vm.heap;
  auto& gd = *heap_get<HeapKind::GatherFuture>(heap.get(g));
  if (gd.state != GatherState::NotAwaited)
    return unexpected(exc_error(ExcType::RuntimeError, "cannot reuse already awaited coroutine"));
  gd.state = GatherState::Awaited;
  std::vector<HeapId> aws = gd.awaitables;
  const bool return_exceptions = gd.return_exceptions;
  for (HeapId a : aws) heap.inc_ref(a);
  ListData results;
  std::optional<ExecError> err;
  for (HeapId a : aws) {
    if (err) {
      // Later awaitables never run once one failed; drop them unstarted.
      heap.dec_ref(a);
      continue;
    }
    Value av = Value::ref(a);
    auto r = await_sync(vm, av);
    heap.dec_ref(a);
    if (r.ok()) {
      if (r->is_ref()) results.contains_refs = true;
      results.items.push_back(*r);
      continue;
    }
    if (return_exceptions && r.error().is_catchable()) {
      Value ev = exception_object_for(vm, r.error());
      results.contains_refs = true;
      results.items.push_back(ev);
      continue;
    }
    err = std::move(r).error();
  }
  auto& gd2 = *heap_get<HeapKind::GatherFuture>(heap.get(g));
  if (err) {
    gd2.state = GatherState::Failed;
    heap.drop_values(results.items);
    return unexpected(std::move(*err));
  }
  gd2.state = GatherState::Complete;
  return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(results)));
}

Result<Value, ExecError> await_sync(VM& vm, const Value& aw) {
  Heap& heap = vm.heap;
  if (aw.is_ref()) {
    HeapKind k = heap.kind(aw.heap_id());
    if (k == HeapKind::GatherFuture) return run_gather(vm, aw.heap_id());
    if (k == HeapKind::Coroutine) {
      if (vm.native_call_budget == 0)
        return unexpected(ResourceError(RecursionLimitFailure{12, 12}).into_exec_error());
      --vm.native_call_budget;
      struct Restore {
        VM& vm;
        ~Restore() { ++vm.native_call_budget; }
      } restore{vm};
      heap.inc_ref(aw.heap_id());
      OBRIX_TRY(enter_coroutine(vm, aw.heap_id()));
      const std::size_t d = vm.frames.size();
      vm.frames.back().return_to_native = true;
      VmExit exit = run_vm(vm);
      if (exit.kind == VmExit::Kind::Return) return exit.value;
      while (vm.frames.size() >= d) vm.pop_frame();
      if (exit.kind == VmExit::Kind::Error) return unexpected(std::move(*exit.error));
      if (exit.host && exit.host->args) exit.host->args->clear();
      return unexpected(exc_error(ExcType::NotImplementedError,
                                  "asyncio.gather(): a host request inside a gathered task is not yet supported in "
                                  "this context"));
    }
  }
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("An asyncio.Future, a coroutine or an awaitable is required")));
}

}  // namespace

void finish_coroutine_frame(VM& vm, const CallFrame& f) {
  CoroutineData& c = heap_get<HeapKind::Coroutine>(vm.heap.get(f.coroutine));
  c.state = 2;
}

Flow await_value(VM& vm, VmExit& exit) {
  Heap& heap = vm.heap;
  Value v = vm.stack.pop();
  if (v.is_ref()) {
    HeapKind k = heap.kind(v.heap_id());
    if (k == HeapKind::Coroutine) {
      auto r = enter_coroutine(vm, v.heap_id());
      if (!r.ok()) return raise_error(vm, std::move(r).error(), exit);
      return Flow::Reload;
    }
    if (k == HeapKind::GatherFuture) {
      auto r = run_gather(vm, v.heap_id());
      heap.drop_value(v);
      if (!r.ok()) return raise_error(vm, std::move(r).error(), exit);
      vm.stack.push(*r);
      return Flow::Next;
    }
  }
  std::string tn = vm.type_name_of(v);
  heap.drop_value(v);
  return raise_error(vm, exc_error(ExcType::TypeError, fmt::format("'{}' object can't be awaited", tn)), exit);
}

}  // namespace obrix
