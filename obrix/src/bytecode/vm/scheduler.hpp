#pragma once
// Async tasks. The program's module code is the main task 0; awaiting a
// gather spawns one task per coroutine it gathers. A task runs until it
// awaits something that is not ready, completes or fails; only then does
// another run, in the order in which tasks became ready (first in, first
// out), except that a task whose gather settles runs at once. When no task
// can run, the loop leaves with `ResolveFutures` and the host's outcomes
// for the pending external futures continue the run.
//
// The running task's frames and stacks live in the VM; a waiting task's
// are moved into its record whole and moved back when it runs again, so
// only the running task's frames count toward the recursion limit and no
// task switch nests a native call.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"

namespace obrix {

using TaskId = std::uint32_t;

enum class TaskState : std::uint8_t { Ready, Blocked, Failed };

struct Task {
  TaskId id = 0;
  HeapId coroutine = 0;  // the coroutine it runs (one reference); 0 for the main task
  HeapId gather = 0;     // the gather that spawned it (one reference); 0 for the main task
  TaskState state = TaskState::Ready;
  HeapId awaited = 0;                   // Blocked: the gather or future it waits on (one reference)
  std::optional<ExecError> error;       // Failed: why
  std::optional<ExecError> wake_error;  // raised at its await when it runs next
  Value wake_value = Value::undefined();  // the exception object of `wake_error` (owned), when one exists
  // Saved while it does not run.
  FrameStack frames;
  ValueStack stack{ValueStack::Unallocated{}};
  std::vector<Value> exception_stack;
  std::uint64_t current_ip = 0;
};

struct Scheduler {
  explicit Scheduler(Heap& heap);  // holds the main task 0, running

  std::deque<TaskId> ready;
  std::optional<TaskId> current;
  absl::flat_hash_map<TaskId, std::unique_ptr<Task>> tasks;
  // Call id -> the external future made for it (one reference each).
  absl::flat_hash_map<std::uint32_t, HeapId> pending_futures;
  // Coroutine -> the task that runs it.
  absl::flat_hash_map<HeapId, TaskId> coroutine_tasks;
  TaskId next_task_id = 1;
  // The run left with ResolveFutures: only futures' outcomes continue it.
  bool waiting_for_futures = false;
  // The exception object of a wake error just handed back by a resumed
  // task (owned): the raise that follows takes it, so the awaiting code
  // meets the very object the child raised (args, cause, context).
  Value raising = Value::undefined();

  Task& get_task(TaskId id);  // a missing task is an internal failure
  Task* find_task(TaskId id) noexcept;
  // Every pending call id, ascending.
  std::vector<std::uint32_t> pending_call_ids() const;
};

// The VM's scheduler, made on first use.
Scheduler& scheduler_of(VM& vm);
// Whether a spawned task (not the main task) is running.
inline bool in_spawned_task(const VM& vm) noexcept {
  return vm.scheduler && vm.scheduler->current && *vm.scheduler->current != 0;
}

// What awaiting a gather or an external future gives.
struct AwaitOutcome {
  enum class Kind : std::uint8_t { Ready, NotReady, Error };
  Kind kind = Kind::NotReady;
  Value value = Value::none();  // Ready (owned)
  std::optional<ExecError> error;

  static AwaitOutcome ready(Value v) noexcept {
    AwaitOutcome o;
    o.kind = Kind::Ready;
    o.value = v;
    return o;
  }
  static AwaitOutcome not_ready() noexcept { return AwaitOutcome{}; }
  static AwaitOutcome fail(ExecError e) {
    AwaitOutcome o;
    o.kind = Kind::Error;
    o.error = std::move(e);
    return o;
  }
};

// ---- coroutines and external futures (async_exec) ------------------------
// Starts a coroutine that has not run (the reference is consumed) as a new
// frame; `call_site` when an await in a running frame starts it.
Result<void, ExecError> start_coroutine(VM& vm, HeapId coro, bool call_site);
// Awaits a future: a pending one records `awaiter` (not ready); a settled
// one gives its value or its error. A GatherSlot awaiter's parent
// reference is released whenever the future does not keep it.
AwaitOutcome await_external_future(VM& vm, HeapId future, Awaiter awaiter);

// ---- gathers (gather) ---------------------------------------------------------
// The first await of a gather spawns its tasks and registers its pending
// children, nested gathers included, without native recursion per level.
// A GatherSlot awaiter's parent reference is released unless recorded.
AwaitOutcome await_gather(VM& vm, HeapId gather, Awaiter awaiter);
// A child settled with `value` (consumed): nothing when others are still
// pending; else the gather is done, and its awaiter (taken out) and a new
// reference to its result list are given back.
struct GatherDone {
  Awaiter awaiter;
  Value list;
};
std::optional<GatherDone> resolve_child(VM& vm, HeapId gather, HeapId key, Value value);
// Fails an awaited gather with `err`, cancelling every child still
// running (tasks removed, nested gathers failed, futures released); gives
// back its awaiter.
Awaiter fail_gather(VM& vm, HeapId gather, const ExecError& err);

// ---- tasks (scheduler) -------------------------------------------------------------
// A new ready task for a gathered coroutine, at the back of the queue.
TaskId spawn_task(VM& vm, HeapId coroutine, HeapId gather);
// Removes a task and everything it holds, and the tasks of the coroutines
// its awaited gather still waits on. Removing the running task empties the
// VM's frames and stacks.
void remove_task(VM& vm, TaskId id);
// The running task waits on `awaited` (borrowed): the next ready task
// runs, or the loop leaves with ResolveFutures.
Flow block_current(VM& vm, HeapId awaited, VmExit& exit);
// The last frame of a spawned task returned `value` (owned).
Flow task_completed(VM& vm, Value value, VmExit& exit);
// An exception left the last frame of a spawned task: the task's gather
// fails, and the task awaiting it runs next. Ok when a task runs now with
// nothing to raise; otherwise the error to raise in the task running now.
// `exc_value` is the failed task's exception object (owned) or Undefined.
Result<void, ExecError> handle_task_failure(VM& vm, ExecError err, Value exc_value = Value::undefined());
// The exception object handed back with `err` by a resumed task (owned),
// when it is of err's type; nothing otherwise.
std::optional<Value> take_raising_value(VM& vm, const ExecError& err);
// Releases every task and future of a VM that goes away.
void teardown_scheduler(VM& vm) noexcept;

// ---- the host's side ------------------------------------------------------------
// The answer `Future` to a call: pushes a new pending future for `call_id`.
Result<void, ExecError> new_external_future(VM& vm, std::uint32_t call_id);
// The outcome of one pending future (a value, owned, or an error).
struct FutureOutcome {
  std::uint32_t call_id = 0;
  Value value = Value::none();
  std::optional<ExecError> error;
};
// Whether the run waits on futures, and whether `call_id` is one of them.
bool waits_for_futures(const VM& vm) noexcept;
bool future_pending(const VM& vm, std::uint32_t call_id) noexcept;
// Settles the futures in order, wakes their awaiters in that order and runs
// on. Every call id must be pending (the caller checked).
VmExit resume_with_futures(VM& vm, std::vector<FutureOutcome> outcomes);

}  // namespace obrix
