// `await`: a coroutine starts as a frame of the running task; a gather or
// an external future gives its value at once when it has one, otherwise
// the running task waits and the scheduler runs another.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/scheduler.hpp"

namespace obrix {

namespace {

// Whether awaiting a gather or future gives its outcome without waiting.
bool settled_now(Heap& heap, HeapId id) {
  HeapData& d = heap.get(id);
  if (heap_kind(d) == HeapKind::GatherFuture) {
    const GatherState s = heap_get<HeapKind::GatherFuture>(d)->state;
    return s == GatherState::Done || s == GatherState::Failed;
  }
  return heap_get<HeapKind::ExternalFuture>(d)->state != ExternalFutureState::Pending;
}

}  // namespace

Result<void, ExecError> start_coroutine(VM& vm, HeapId coro, bool call_site) {
  Heap& heap = vm.heap;
  CoroutineData& c = heap_get<HeapKind::Coroutine>(heap.get(coro));
  if (c.state != 0) {
    heap.dec_ref(coro);
    return unexpected(exc_error(ExcType::RuntimeError, "cannot reuse already awaited coroutine"));
  }
  if (c.function >= vm.program.functions.size()) {
    heap.dec_ref(coro);
    throw InternalError("Function not found");
  }
  if (c.namespace_values.size() > UINT16_MAX) {
    heap.dec_ref(coro);
    throw InternalError("coroutine namespace size exceeds u16");
  }
  c.state = 1;
  const FunctionDef& fd = vm.program.functions[c.function];
  CallFrame f;
  f.code = &fd.code;
  f.stack_base = vm.stack.size();
  f.exception_base = vm.exception_stack.size();
  f.function_id = c.function;
  if (call_site && !vm.frames.empty() && vm.current_ip <= UINT32_MAX)
    f.call_site_ip = static_cast<std::uint32_t>(vm.current_ip);
  f.namespace_size = fd.namespace_size;
  f.coroutine = coro;
  // The namespace moves into the frame: a started coroutine never runs again.
  std::vector<Value> ns = std::move(c.namespace_values);
  c.namespace_values.clear();
  vm.stack.reserve_more(ns.size() + fd.code.stack_size + 1);
  for (const Value& v : ns) vm.stack.push(v);
  return vm.push_frame(f);
}

AwaitOutcome await_external_future(VM& vm, HeapId id, Awaiter awaiter) {
  Heap& heap = vm.heap;
  ExternalFutureData& f = *heap_get<HeapKind::ExternalFuture>(heap.get(id));
  if (f.state == ExternalFutureState::Pending && f.awaiter.kind == Awaiter::Kind::None) {
    f.awaiter = awaiter;
    return AwaitOutcome::not_ready();
  }
  if (awaiter.kind == Awaiter::Kind::GatherSlot) heap.dec_ref(awaiter.gather);
  switch (f.state) {
    case ExternalFutureState::Resolved: return AwaitOutcome::ready(heap.clone_value(f.value));
    case ExternalFutureState::Failed: return AwaitOutcome::fail(*f.error);
    case ExternalFutureState::Pending: break;
  }
  return AwaitOutcome::fail(exc_error(ExcType::RuntimeError, "cannot reuse already awaited future"));
}

void finish_coroutine_frame(VM& vm, const CallFrame& f) {
  CoroutineData& c = heap_get<HeapKind::Coroutine>(vm.heap.get(f.coroutine));
  c.state = 2;
}

Flow await_value(VM& vm, VmExit& exit) {
  Heap& heap = vm.heap;
  Value v = vm.stack.pop();
  const HeapKind k = v.is_ref() ? heap.kind(v.heap_id()) : HeapKind::Str;
  if (v.is_ref() && k == HeapKind::Coroutine) {
    if (vm.scheduler && !vm.scheduler->current)
      return raise_error(vm, ExecError::internal("exec_get_awaitable called without a current task"), exit);
    auto r = start_coroutine(vm, v.heap_id(), true);
    if (!r.ok()) return raise_error(vm, std::move(r).error(), exit);
    return Flow::Reload;
  }
  if (!v.is_ref() || (k != HeapKind::GatherFuture && k != HeapKind::ExternalFuture)) {
    std::string tn = vm.type_name_of(v);
    heap.drop_value(v);
    return raise_error(vm, exc_error(ExcType::TypeError, fmt::format("'{}' object can't be awaited", tn)), exit);
  }
  ValueGuard guard(heap, v);
  const HeapId id = v.heap_id();
  // A nested run of the loop sits on a native call: no task may switch
  // away from it, so only an outcome that is already there can be awaited.
  if (!vm.native_context.empty() && !settled_now(heap, id))
    return raise_error(vm,
                       exc_error(ExcType::NotImplementedError,
                                 fmt::format("{}: awaiting a value is not yet supported in this context",
                                             vm.native_context)),
                       exit);
  Scheduler& s = scheduler_of(vm);
  if (!s.current) return raise_error(vm, ExecError::internal("exec_get_awaitable called without a current task"), exit);
  const Awaiter awaiter = Awaiter::for_task(*s.current);
  AwaitOutcome o =
      k == HeapKind::GatherFuture ? await_gather(vm, id, awaiter) : await_external_future(vm, id, awaiter);
  switch (o.kind) {
    case AwaitOutcome::Kind::Ready: vm.stack.push(o.value); return Flow::Next;
    case AwaitOutcome::Kind::Error: {
      ExecError e = std::move(*o.error);
      attach_awaiting_frame(vm, e);
      return raise_error(vm, std::move(e), exit);
    }
    case AwaitOutcome::Kind::NotReady: break;
  }
  return block_current(vm, id, exit);
}

}  // namespace obrix
