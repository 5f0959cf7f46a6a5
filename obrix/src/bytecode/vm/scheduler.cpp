// The task scheduler: spawning, switching, completion, failure and removal
// of tasks, and the host's futures.
#include "obrix/src/bytecode/vm/scheduler.hpp"

#include "obrix/src/heap/footprint.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace obrix {

namespace {

// Bytes a task record counts against the memory limit while it exists: the
// record and its map entries (its stacks count themselves as they grow).
constexpr std::uint64_t kTaskBytes = malloc_footprint(sizeof(Task)) + 64;

void erase_from_ready(Scheduler& s, TaskId id) {
  s.ready.erase(std::remove(s.ready.begin(), s.ready.end(), id), s.ready.end());
}

// Releases the awaited object of a blocked task; a task made Ready again
// keeps nothing of its wait.
void set_ready(VM& vm, Task& t) {
  if (t.awaited != 0) vm.heap.dec_ref(t.awaited);
  t.awaited = 0;
  t.state = TaskState::Ready;
}

// Empties the VM of the running task's frames and stacks.
void clear_vm(VM& vm) {
  while (!vm.frames.empty()) vm.pop_frame();
  vm.stack.truncate(0, vm.heap);
  for (Value& v : vm.exception_stack) vm.heap.drop_value(v);
  vm.exception_stack.clear();
  vm.depth = 0;
}

// Moves the running task's frames and stacks into its record.
void suspend_current(VM& vm) {
  Scheduler& s = *vm.scheduler;
  Task& t = s.get_task(*s.current);
  t.frames.clear();
  t.frames.swap(vm.frames);
  t.stack.swap(vm.stack);
  t.exception_stack.swap(vm.exception_stack);
  t.current_ip = vm.current_ip;
  vm.depth = 0;
}

// Makes a waiting task the running one. An error is raised in it at once
// (the error it was woken with, or a failure to start it).
// The error a woken task raises at its await; its exception object waits
// in the scheduler for the raise that follows.
ExecError take_wake_error(VM& vm, Task& t) {
  Scheduler& s = *vm.scheduler;
  ExecError e = std::move(*t.wake_error);
  t.wake_error.reset();
  vm.heap.drop_value(s.raising);
  s.raising = t.wake_value;
  t.wake_value = Value::undefined();
  attach_awaiting_frame(vm, e);
  return e;
}

Result<void, ExecError> resume_task(VM& vm, TaskId id) {
  Scheduler& s = *vm.scheduler;
  Task* t = s.find_task(id);
  if (!t) throw InternalError("Scheduler::get_task_mut: task not found");
  s.current = id;
  if (!t->frames.empty()) {
    vm.frames.swap(t->frames);
    vm.stack.swap(t->stack);
    vm.exception_stack.swap(t->exception_stack);
    vm.current_ip = t->current_ip;
    vm.depth = vm.frames.size() - 1;
    if (t->wake_error) return unexpected(take_wake_error(vm, *t));
    return {};
  }
  if (t->coroutine == 0) throw InternalError("task has no frames and no coroutine_id");
  if (vm.heap.kind(t->coroutine) != HeapKind::Coroutine)
    throw InternalError("task coroutine_id doesn't point to a Coroutine");
  if (heap_get<HeapKind::Coroutine>(vm.heap.get(t->coroutine)).state != 0)
    return handle_task_failure(vm, exc_error(ExcType::RuntimeError, "cannot reuse already awaited coroutine"));
  vm.depth = 0;
  vm.heap.inc_ref(t->coroutine);
  return start_coroutine(vm, t->coroutine, false);
}

// Leaves the loop to wait for the host's futures.
Flow wait_for_futures(VM& vm, VmExit& exit) {
  Scheduler& s = *vm.scheduler;
  std::vector<std::uint32_t> ids = s.pending_call_ids();
  if (ids.empty()) {
    exit = VmExit::fail(ExecError::internal("no task can run and no future is pending"));
    return Flow::Exit;
  }
  exit = VmExit{};
  exit.kind = VmExit::Kind::ResolveFutures;
  exit.call_ids = std::move(ids);
  s.waiting_for_futures = true;
  return Flow::Exit;
}

// Runs `id` next in place of whatever ran: an error to raise in it goes
// through the exception path.
Flow switch_to(VM& vm, TaskId id, VmExit& exit) {
  auto r = resume_task(vm, id);
  if (!r.ok()) return raise_error(vm, std::move(r).error(), exit);
  return Flow::Reload;
}

// Tells `a` that a gather or future settled with `value` (owned) or
// `err`: up the chain of parent gathers, each resolved or failed in turn,
// to the task at the top. Gives back that task, now ready with the value
// on its stack or the error to raise; nothing when a parent still waits
// on other children or the task is gone.
std::optional<TaskId> deliver(VM& vm, Awaiter a, Value value, const ExecError* err,
                              const Value& exc_value = Value::undefined()) {
  Heap& heap = vm.heap;
  Scheduler& s = *vm.scheduler;
  while (true) {
    switch (a.kind) {
      case Awaiter::Kind::None: heap.drop_value(value); return std::nullopt;
      case Awaiter::Kind::GatherSlot: {
        const HeapId parent = a.gather;  // the slot's reference, released below
        if (heap.kind(parent) != HeapKind::GatherFuture) {
          heap.drop_value(value);
          throw InternalError("Awaiter::GatherSlot gather id is not a GatherFuture");
        }
        if (err) {
          a = fail_gather(vm, parent, *err);
        } else {
          auto done = resolve_child(vm, parent, a.key, value);
          if (!done) {
            heap.dec_ref(parent);
            return std::nullopt;
          }
          a = done->awaiter;
          value = done->list;
        }
        heap.dec_ref(parent);
        continue;
      }
      case Awaiter::Kind::Task: {
        Task* t = s.find_task(a.task);
        if (!t || t->state == TaskState::Failed) {
          heap.drop_value(value);
          return std::nullopt;
        }
        set_ready(vm, *t);
        if (err) {
          heap.drop_value(value);
          t->wake_error = *err;
          heap.drop_value(t->wake_value);
          t->wake_value = exc_value.tag == ValueTag::Undefined ? exc_value : heap.clone_value(exc_value);
        } else if (s.current == t->id) {
          vm.stack.push(value);
        } else {
          t->stack.push(value);
        }
        return t->id;
      }
    }
  }
}

void release_task(VM& vm, Task& t) {
  Heap& heap = vm.heap;
  for (const CallFrame& f : t.frames)
    if (f.coroutine != 0) heap.dec_ref(f.coroutine);
  t.frames.clear();
  t.stack.truncate(0, heap);
  heap.drop_values(t.exception_stack);
  if (t.awaited != 0) heap.dec_ref(t.awaited);
  if (t.coroutine != 0) heap.dec_ref(t.coroutine);
  if (t.gather != 0) heap.dec_ref(t.gather);
  heap.drop_value(t.wake_value);
  t.wake_value = Value::undefined();
  t.awaited = t.coroutine = t.gather = 0;
  if (t.id != 0) heap.uncharge(kTaskBytes);
}

}  // namespace

// ---- the scheduler ------------------------------------------------------------------

Scheduler::Scheduler(Heap& heap) : current(0) {
  auto main = std::make_unique<Task>();
  main->frames.attach(heap);
  main->stack.attach(heap);
  tasks.emplace(0, std::move(main));
}

Task& Scheduler::get_task(TaskId id) {
  Task* t = find_task(id);
  if (!t) throw InternalError("Scheduler::get_task: task not found");
  return *t;
}

Task* Scheduler::find_task(TaskId id) noexcept {
  auto it = tasks.find(id);
  return it == tasks.end() ? nullptr : it->second.get();
}

std::vector<std::uint32_t> Scheduler::pending_call_ids() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(pending_futures.size());
  for (const auto& [id, future] : pending_futures) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

Scheduler& scheduler_of(VM& vm) {
  if (!vm.scheduler) vm.scheduler = std::make_unique<Scheduler>(vm.heap);
  return *vm.scheduler;
}

// ---- tasks -------------------------------------------------------------------------------

TaskId spawn_task(VM& vm, HeapId coroutine, HeapId gather) {
  Scheduler& s = *vm.scheduler;
  vm.heap.charge(kTaskBytes);
  TaskId id = s.next_task_id++;
  while (id == 0 || s.tasks.contains(id)) id = s.next_task_id++;
  auto t = std::make_unique<Task>();
  t->frames.attach(vm.heap);
  t->stack.attach(vm.heap);
  t->id = id;
  t->coroutine = coroutine;
  t->gather = gather;
  vm.heap.inc_ref(coroutine);
  vm.heap.inc_ref(gather);
  s.tasks.emplace(id, std::move(t));
  s.coroutine_tasks[coroutine] = id;
  s.ready.push_back(id);
  return id;
}

void remove_task(VM& vm, TaskId first) {
  Scheduler& s = *vm.scheduler;
  Heap& heap = vm.heap;
  // A removed task's gather may wait on coroutines whose tasks go too; a
  // worklist keeps that free of native recursion however deep gathers nest.
  std::vector<TaskId> work{first};
  while (!work.empty()) {
    const TaskId id = work.back();
    work.pop_back();
    auto it = s.tasks.find(id);
    if (it == s.tasks.end()) continue;
    std::unique_ptr<Task> t = std::move(it->second);
    s.tasks.erase(it);
    if (s.current == id) {
      s.current.reset();
      clear_vm(vm);
    }
    if (t->coroutine != 0) s.coroutine_tasks.erase(t->coroutine);
    if (t->state != TaskState::Failed) erase_from_ready(s, id);
    if (t->state == TaskState::Blocked && t->awaited != 0 && heap.kind(t->awaited) == HeapKind::GatherFuture) {
      const GatherFutureData& g = *heap_get<HeapKind::GatherFuture>(heap.get(t->awaited));
      if (g.state == GatherState::Awaited)
        for (const auto& [key, slots] : g.pending_children) {
          auto ct = s.coroutine_tasks.find(key);
          if (ct != s.coroutine_tasks.end()) work.push_back(ct->second);
        }
    }
    release_task(vm, *t);
  }
}

Flow block_current(VM& vm, HeapId awaited, VmExit& exit) {
  Scheduler& s = *vm.scheduler;
  Task& t = s.get_task(*s.current);
  if (t.awaited != 0) vm.heap.dec_ref(t.awaited);
  vm.heap.inc_ref(awaited);
  t.awaited = awaited;
  t.state = TaskState::Blocked;
  if (s.ready.empty()) return wait_for_futures(vm, exit);
  const TaskId next = s.ready.front();
  s.ready.pop_front();
  suspend_current(vm);
  return switch_to(vm, next, exit);
}

Flow task_completed(VM& vm, Value value, VmExit& exit) {
  Heap& heap = vm.heap;
  Scheduler& s = *vm.scheduler;
  ValueGuard vg(heap, value);
  Task& t = s.get_task(*s.current);
  if (t.gather == 0) throw InternalError("handle_task_completion: spawned task without a gather");
  if (t.coroutine == 0) throw InternalError("handle_task_completion: spawned task without a coroutine");
  if (heap.kind(t.coroutine) != HeapKind::Coroutine)
    throw InternalError("task coroutine_id doesn't point to a Coroutine");
  if (heap.kind(t.gather) != HeapKind::GatherFuture)
    throw InternalError("task gather_id doesn't point to a GatherFuture");
  heap_get<HeapKind::Coroutine>(heap.get(t.coroutine)).state = 2;
  const TaskId id = t.id;
  const HeapId gather = t.gather;
  const HeapId key = t.coroutine;
  heap.inc_ref(gather);
  ValueGuard gg(heap, Value::ref(gather));
  auto done = resolve_child(vm, gather, key, vg.release());
  remove_task(vm, id);
  std::optional<TaskId> next;
  if (done) next = deliver(vm, done->awaiter, done->list, nullptr);
  if (next) {
    erase_from_ready(s, *next);
  } else if (!s.ready.empty()) {
    next = s.ready.front();
    s.ready.pop_front();
  }
  if (!next) return wait_for_futures(vm, exit);
  return switch_to(vm, *next, exit);
}

Result<void, ExecError> handle_task_failure(VM& vm, ExecError err, Value exc_value) {
  Heap& heap = vm.heap;
  Scheduler& s = *vm.scheduler;
  ValueGuard eg(heap, exc_value);
  if (!s.current) throw InternalError("handle_task_failure called without current task");
  Task& t = s.get_task(*s.current);
  if (t.gather != 0) {
    if (heap.kind(t.gather) != HeapKind::GatherFuture)
      throw InternalError("task gather_id doesn't point to a GatherFuture");
    const HeapId gather = t.gather;
    heap.inc_ref(gather);
    ValueGuard gg(heap, Value::ref(gather));
    // Failing the gather cancels its other children and this task too.
    Awaiter a = fail_gather(vm, gather, err);
    if (s.current) remove_task(vm, *s.current);
    std::optional<TaskId> waiter = deliver(vm, a, Value::none(), &err, eg.get());
    if (!waiter) return unexpected(std::move(err));
    erase_from_ready(s, *waiter);
    return resume_task(vm, *waiter);
  }
  t.state = TaskState::Failed;
  t.error = err;
  clear_vm(vm);
  s.current.reset();
  if (s.ready.empty()) return unexpected(std::move(err));
  const TaskId next = s.ready.front();
  s.ready.pop_front();
  return resume_task(vm, next);
}

std::optional<Value> take_raising_value(VM& vm, const ExecError& err) {
  if (!vm.scheduler || vm.scheduler->raising.tag == ValueTag::Undefined) return std::nullopt;
  Value v = vm.scheduler->raising;
  vm.scheduler->raising = Value::undefined();
  const bool fits = err.is_catchable() && v.is_ref() && vm.heap.kind(v.heap_id()) == HeapKind::Exception &&
                    heap_get<HeapKind::Exception>(vm.heap.get(v.heap_id())).exc->exc_type == err.exc_type();
  if (fits) return v;
  vm.heap.drop_value(v);
  return std::nullopt;
}

void teardown_scheduler(VM& vm) noexcept {
  if (!vm.scheduler) return;
  try {
    Scheduler& s = *vm.scheduler;
    vm.heap.drop_value(s.raising);
    s.raising = Value::undefined();
    for (auto& [id, future] : s.pending_futures) vm.heap.dec_ref(future);
    s.pending_futures.clear();
    std::vector<TaskId> ids;
    for (const auto& [id, t] : s.tasks) ids.push_back(id);
    for (TaskId id : ids) remove_task(vm, id);
  } catch (...) {
    // A broken invariant at teardown: the heap goes away whole.
  }
  vm.scheduler.reset();
}

// ---- the host's futures -------------------------------------------------------------

Result<void, ExecError> new_external_future(VM& vm, std::uint32_t call_id) {
  Scheduler& s = scheduler_of(vm);
  if (s.pending_futures.contains(call_id))
    return unexpected(
        exc_error(ExcType::RuntimeError, fmt::format("a future for call id {} is already pending", call_id)));
  auto f = std::make_unique<ExternalFutureData>();
  f->call_id = call_id;
  Value v = vm.heap.allocate_value(make_heap_data<HeapKind::ExternalFuture>(std::move(f)));
  vm.heap.inc_ref(v.heap_id());
  s.pending_futures.emplace(call_id, v.heap_id());
  vm.stack.push(v);
  return {};
}

bool waits_for_futures(const VM& vm) noexcept { return vm.scheduler && vm.scheduler->waiting_for_futures; }

bool future_pending(const VM& vm, std::uint32_t call_id) noexcept {
  return vm.scheduler && vm.scheduler->pending_futures.contains(call_id);
}

VmExit resume_with_futures(VM& vm, std::vector<FutureOutcome> outcomes) {
  Heap& heap = vm.heap;
  Scheduler& s = *vm.scheduler;
  s.waiting_for_futures = false;
  std::size_t i = 0;
  // Outcomes not yet applied are released if applying one throws.
  struct Rest {
    Heap& heap;
    std::vector<FutureOutcome>& all;
    std::size_t& next;
    ~Rest() {
      for (std::size_t k = next; k < all.size(); ++k) heap.drop_value(all[k].value);
    }
  } rest{heap, outcomes, i};
  for (; i < outcomes.size();) {
    FutureOutcome& o = outcomes[i++];
    auto it = s.pending_futures.find(o.call_id);
    if (it == s.pending_futures.end()) {
      heap.drop_value(o.value);
      throw InternalError("resolve_futures: call id is not pending");
    }
    const HeapId fid = it->second;  // the map's reference, released below
    s.pending_futures.erase(it);
    ValueGuard fg(heap, Value::ref(fid));
    ExternalFutureData& f = *heap_get<HeapKind::ExternalFuture>(heap.get(fid));
    const Awaiter a = f.awaiter;
    f.awaiter = Awaiter{};
    std::optional<TaskId> woken;
    if (o.error) {
      heap.drop_value(o.value);
      f.state = ExternalFutureState::Failed;
      f.error.reset(new ExecError(*o.error));
      heap.recharge(fid);
      woken = deliver(vm, a, Value::none(), &*o.error);
    } else {
      f.state = ExternalFutureState::Resolved;
      f.value = o.value;
      woken = deliver(vm, a, heap.clone_value(o.value), nullptr);
    }
    if (woken) s.ready.push_back(*woken);
  }
  VmExit exit;
  if (s.ready.empty()) {
    wait_for_futures(vm, exit);
    return exit;
  }
  const TaskId next = s.ready.front();
  s.ready.pop_front();
  Result<void, ExecError> r;
  if (s.current == next) {
    // The task that waited in place runs on, its value already pushed.
    Task& t = s.get_task(next);
    if (t.wake_error) r = unexpected(take_wake_error(vm, t));
  } else {
    if (s.current) suspend_current(vm);
    r = resume_task(vm, next);
  }
  if (!r.ok()) {
    auto h = handle_exception(vm, std::move(r).error());
    if (!h.ok()) return VmExit::fail(std::move(h).error());
  }
  return run_vm(vm);
}

}  // namespace obrix
