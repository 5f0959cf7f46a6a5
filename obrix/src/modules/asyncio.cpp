// asyncio.gather and asyncio.run. Neither runs anything: gather packages
// its awaitables for the scheduler, run hands its argument back to be
// awaited at once in the calling frame.
#include <fmt/format.h>

#include "obrix/src/modules/module_functions.hpp"

namespace obrix {

namespace {

bool is_awaitable(const Value& v, Heap& heap) {
  if (!v.is_ref()) return false;
  const HeapKind k = heap.kind(v.heap_id());
  return k == HeapKind::Coroutine || k == HeapKind::GatherFuture || k == HeapKind::ExternalFuture;
}

CallOutcome gather(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw())
    return unexpected(exc_error(ExcType::NotImplementedError, "gather() does not yet support keyword arguments"));
  for (std::size_t i = 0; i < args.pos_count(); ++i)
    if (!is_awaitable(args.pos(i), heap))
      return unexpected(exc_error(ExcType::TypeError, "An asyncio.Future, a coroutine or an awaitable is required"));
  auto g = std::make_unique<GatherFutureData>();
  g->awaitables.reserve(args.pos_count());
  for (std::size_t i = 0; i < args.pos_count(); ++i) g->awaitables.push_back(args.take_pos(i).heap_id());
  return CallResult::of(heap.allocate_value(make_heap_data<HeapKind::GatherFuture>(std::move(g))));
}

}  // namespace

CallOutcome call_asyncio_function(VM& vm, std::uint8_t function, CallArgs& args) {
  if (function == 0) return gather(vm, args);
  OBRIX_TRY(exactly_one_argument(args, "asyncio.run"));
  return CallResult::await_value(args.take_pos(0));
}

}  // namespace obrix
