// Gather futures: the first await spawns one task per coroutine and
// registers every child still pending; children report their results into
// slots; a failure fails the gather and cancels what still runs. Nested
// gathers are walked with explicit stacks: nesting depth costs heap
// memory, never native stack.
#include "obrix/src/bytecode/vm/scheduler.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"

namespace obrix {

namespace {

GatherFutureData& gather_data(Heap& heap, HeapId id) { return *heap_get<HeapKind::GatherFuture>(heap.get(id)); }

void release_slot_ref(Heap& heap, const Awaiter& a) {
  if (a.kind == Awaiter::Kind::GatherSlot) heap.dec_ref(a.gather);
}

void add_slot(absl::flat_hash_map<HeapId, GatherSlots>& children, HeapId key, std::uint32_t slot) {
  auto [it, fresh] = children.try_emplace(key);
  if (fresh) it->second.first = slot;
  else it->second.more.push_back(slot);
}

// Makes a gather failed with `err`, releasing the results it collected.
void mark_failed(Heap& heap, GatherFutureData& g, const ExecError& err) {
  heap.drop_values(g.results);
  g.state = GatherState::Failed;
  g.error.reset(new ExecError(err));
}

// Cancels every child of a failing gather: a coroutine's task is removed, a
// nested gather being awaited fails with the same error (its children in
// turn), a pending future forgets its awaiter and stays pending.
void cancel_children(VM& vm, absl::flat_hash_map<HeapId, GatherSlots> children, const ExecError& err) {
  Heap& heap = vm.heap;
  Scheduler& s = *vm.scheduler;
  std::vector<HeapId> work;
  work.reserve(children.size());
  for (const auto& [key, slots] : children) work.push_back(key);
  children.clear();
  while (!work.empty()) {
    const HeapId key = work.back();
    work.pop_back();
    switch (heap.kind(key)) {
      case HeapKind::Coroutine: {
        auto it = s.coroutine_tasks.find(key);
        if (it != s.coroutine_tasks.end()) remove_task(vm, it->second);
        break;
      }
      case HeapKind::GatherFuture: {
        GatherFutureData& g = gather_data(heap, key);
        if (g.state != GatherState::Awaited) break;
        const Awaiter a = g.awaiter;
        g.awaiter = Awaiter{};
        for (const auto& [k, slots] : g.pending_children) work.push_back(k);
        g.pending_children = {};
        mark_failed(heap, g, err);
        heap.recharge(key);
        release_slot_ref(heap, a);
        break;
      }
      case HeapKind::ExternalFuture: {
        ExternalFutureData& f = *heap_get<HeapKind::ExternalFuture>(heap.get(key));
        if (f.state != ExternalFutureState::Pending) break;
        const Awaiter a = f.awaiter;
        f.awaiter = Awaiter{};
        release_slot_ref(heap, a);
        break;
      }
      default: throw InternalError("gather pending_children key is not a Coroutine, ExternalFuture, or GatherFuture");
    }
  }
}

// A gather on its first await: its progress over its items.
struct Walk {
  HeapId gather;
  Awaiter awaiter;  // whom to tell; a GatherSlot's parent reference is held
  std::size_t next = 0;
  std::vector<Value> results;
  absl::flat_hash_map<HeapId, GatherSlots> children;
};

// The outcome of awaiting a gather that is not (or no longer) on its first
// await, or nothing when a walk was pushed for it.
std::optional<AwaitOutcome> open_gather(VM& vm, HeapId id, Awaiter a, std::vector<Walk>& walks) {
  Heap& heap = vm.heap;
  GatherFutureData& g = gather_data(heap, id);
  switch (g.state) {
    case GatherState::Awaited:
      release_slot_ref(heap, a);
      return AwaitOutcome::fail(
          exc_error(ExcType::RuntimeError, "cannot reuse gather that is currently being awaited"));
    case GatherState::Done: release_slot_ref(heap, a); return AwaitOutcome::ready(heap.clone_value(g.result));
    case GatherState::Failed: release_slot_ref(heap, a); return AwaitOutcome::fail(*g.error);
    case GatherState::NotAwaited: break;
  }
  if (g.awaitables.empty()) {
    g.result = new_list(heap, std::vector<Value>{});
    g.state = GatherState::Done;
    release_slot_ref(heap, a);
    return AwaitOutcome::ready(heap.clone_value(g.result));
  }
  Walk w;
  w.gather = id;
  w.awaiter = a;
  w.results.assign(g.awaitables.size(), Value::undefined());
  walks.push_back(std::move(w));
  return std::nullopt;
}

// The top walk's items are all looked at: the gather waits on its children
// or is done at once.
AwaitOutcome close_walk(VM& vm, std::vector<Walk>& walks) {
  Heap& heap = vm.heap;
  Walk w = std::move(walks.back());
  walks.pop_back();
  GatherFutureData& g = gather_data(heap, w.gather);
  if (!w.children.empty()) {
    g.results = std::move(w.results);
    g.awaiter = w.awaiter;
    g.pending_children = std::move(w.children);
    g.state = GatherState::Awaited;
    heap.recharge(w.gather);
    return AwaitOutcome::not_ready();
  }
  for (const Value& v : w.results)
    if (v.tag == ValueTag::Undefined) throw InternalError("all results filled for synchronous gather completion");
  g.result = new_list(heap, std::move(w.results));
  g.state = GatherState::Done;
  release_slot_ref(heap, w.awaiter);
  return AwaitOutcome::ready(heap.clone_value(g.result));
}

// The top walk fails with `err`: what it spawned or registered is cancelled.
AwaitOutcome fail_walk(VM& vm, std::vector<Walk>& walks, ExecError err) {
  Heap& heap = vm.heap;
  Walk w = std::move(walks.back());
  walks.pop_back();
  mark_failed(heap, gather_data(heap, w.gather), err);
  heap.recharge(w.gather);
  cancel_children(vm, std::move(w.children), err);
  heap.drop_values(w.results);
  release_slot_ref(heap, w.awaiter);
  return AwaitOutcome::fail(std::move(err));
}

}  // namespace

AwaitOutcome await_gather(VM& vm, HeapId root, Awaiter root_awaiter) {
  Heap& heap = vm.heap;
  Scheduler& s = *vm.scheduler;
  std::vector<Walk> walks;
  std::optional<AwaitOutcome> done = open_gather(vm, root, root_awaiter, walks);
  try {
    while (!walks.empty()) {
      Walk& w = walks.back();
      std::optional<AwaitOutcome> child = std::move(done);
      done.reset();
      if (child) {
        // The outcome of the nested gather at item w.next.
        const HeapId item = gather_data(heap, w.gather).awaitables[w.next];
        const auto slot = static_cast<std::uint32_t>(w.next);
        if (child->kind == AwaitOutcome::Kind::Error) {
          done = fail_walk(vm, walks, std::move(*child->error));
          continue;
        }
        if (child->kind == AwaitOutcome::Kind::Ready) w.results[slot] = child->value;
        else add_slot(w.children, item, slot);
        ++w.next;
      }
      const std::vector<HeapId>& items = gather_data(heap, w.gather).awaitables;
      bool descended = false;
      std::optional<ExecError> failure;
      // `descended` is tested first: opening a nested gather may grow
      // `walks` and so move `w`.
      while (!descended && !failure && w.next < items.size()) {
        const HeapId item = items[w.next];
        const auto slot = static_cast<std::uint32_t>(w.next);
        if (auto e = heap.check_time()) {
          failure = e->into_exec_error();
          break;
        }
        if (auto it = w.children.find(item); it != w.children.end()) {
          it->second.more.push_back(slot);
          ++w.next;
          continue;
        }
        switch (heap.kind(item)) {
          case HeapKind::Coroutine: {
            if (heap_get<HeapKind::Coroutine>(heap.get(item)).state != 0 || s.coroutine_tasks.contains(item)) {
              failure = exc_error(ExcType::RuntimeError, "cannot reuse already awaited coroutine");
              break;
            }
            spawn_task(vm, item, w.gather);
            add_slot(w.children, item, slot);
            ++w.next;
            break;
          }
          case HeapKind::GatherFuture: {
            heap.inc_ref(w.gather);
            const HeapId parent = w.gather;
            done = open_gather(vm, item, Awaiter::slot(parent, item), walks);
            // A pushed walk is processed next; an outcome at once is
            // applied at the loop top to this walk's item.
            descended = true;
            break;
          }
          case HeapKind::ExternalFuture: {
            heap.inc_ref(w.gather);
            AwaitOutcome o = await_external_future(vm, item, Awaiter::slot(w.gather, item));
            if (o.kind == AwaitOutcome::Kind::Error) {
              failure = std::move(*o.error);
              break;
            }
            if (o.kind == AwaitOutcome::Kind::Ready) w.results[slot] = o.value;
            else add_slot(w.children, item, slot);
            ++w.next;
            break;
          }
          default: throw InternalError("gather item is not a Coroutine, ExternalFuture, or GatherFuture");
        }
      }
      if (descended) continue;  // `w` may be stale: walks grew
      if (failure) {
        done = fail_walk(vm, walks, std::move(*failure));
        continue;
      }
      done = close_walk(vm, walks);
    }
  } catch (...) {
    // An uncatchable limit in the middle: undo every open walk.
    while (!walks.empty()) {
      ExecError e = exc_error(ExcType::RuntimeError, "gather abandoned");
      AwaitOutcome o = fail_walk(vm, walks, std::move(e));
      (void)o;
    }
    if (done && done->kind == AwaitOutcome::Kind::Ready) heap.drop_value(done->value);
    throw;
  }
  return std::move(*done);
}

std::optional<GatherDone> resolve_child(VM& vm, HeapId id, HeapId key, Value value) {
  Heap& heap = vm.heap;
  GatherFutureData& g = gather_data(heap, id);
  if (g.state != GatherState::Awaited) {
    heap.drop_value(value);
    throw InternalError("resolve_child called on non-Awaited gather");
  }
  auto it = g.pending_children.find(key);
  if (it == g.pending_children.end()) {
    heap.drop_value(value);
    throw InternalError("resolve_child: child not registered with this gather");
  }
  GatherSlots slots = std::move(it->second);
  g.pending_children.erase(it);
  auto store = [&](std::uint32_t slot, Value v) {
    heap.drop_value(g.results[slot]);
    g.results[slot] = v;
  };
  if (slots.more.empty()) {
    store(slots.first, value);
  } else {
    store(slots.first, heap.clone_value(value));
    for (std::size_t i = 0; i + 1 < slots.more.size(); ++i) store(slots.more[i], heap.clone_value(value));
    store(slots.more.back(), value);
  }
  if (!g.pending_children.empty()) return std::nullopt;
  for (const Value& v : g.results)
    if (v.tag == ValueTag::Undefined) throw InternalError("all results filled when gather is complete");
  std::vector<Value> results = std::move(g.results);
  g.results.clear();
  Value list = new_list(heap, std::move(results));
  GatherFutureData& g2 = gather_data(heap, id);
  g2.result = list;
  g2.state = GatherState::Done;
  GatherDone out{g2.awaiter, heap.clone_value(list)};
  g2.awaiter = Awaiter{};
  g2.pending_children = {};
  heap.recharge(id);
  return out;
}

Awaiter fail_gather(VM& vm, HeapId id, const ExecError& err) {
  Heap& heap = vm.heap;
  GatherFutureData& g = gather_data(heap, id);
  if (g.state != GatherState::Awaited) throw InternalError("fail called on non-Awaited gather");
  const Awaiter a = g.awaiter;
  g.awaiter = Awaiter{};
  absl::flat_hash_map<HeapId, GatherSlots> children = std::move(g.pending_children);
  g.pending_children = {};
  mark_failed(heap, g, err);
  heap.recharge(id);
  cancel_children(vm, std::move(children), err);
  return a;
}

}  // namespace obrix
